export interface User {
  id: string;
  username: string;
  display_name: string;
  created_at: string;
  updated_at: string;
}

export interface AuthSession {
  id: string;
  user_id: string;
  user: User;
  expires_at: string;
}

export interface Contact {
  id: string;
  first_name: string;
  last_name: string;
  email: string | null;
  phone: string | null;
  job_title: string | null;
  city: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface Company {
  id: string;
  name: string;
  domain: string | null;
  industry: string | null;
  size: string | null;
  address: string | null;
  city: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface Deal {
  id: string;
  name: string;
  stage: string;
  amount: number | null;
  currency: string;
  close_date: string | null;
  company_id: string | null;
  contact_id: string | null;
  description: string | null;
  probability: number | null;
  created_by: string;
  created_at: string;
  updated_at: string;
  company_name: string | null;
  contact_name: string | null;
}

export interface Task {
  id: string;
  title: string;
  description: string | null;
  status: string;
  priority: string;
  due_date: string | null;
  completed_at: string | null;
  entity_type: string | null;
  entity_id: string | null;
  assignee_id: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface Note {
  id: string;
  title: string | null;
  body: string;
  entity_type: string | null;
  entity_id: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface CalendarEvent {
  id: string;
  title: string;
  description: string | null;
  start_time: string;
  end_time: string;
  all_day: boolean;
  location: string | null;
  entity_type: string | null;
  entity_id: string | null;
  created_by: string;
  created_at: string;
  updated_at: string;
}

export interface Activity {
  id: string;
  action: string;
  entity_type: string;
  entity_id: string;
  entity_name: string | null;
  details: string | null;
  user_id: string;
  created_at: string;
}

export interface SearchResult {
  entity_type: string;
  entity_id: string;
  title: string;
  snippet: string;
}

export interface PipelineStage {
  stage: string;
  count: number;
  total_amount: number | null;
}

export interface RemoteDevice {
  device_id: string;
  device_name: string;
  last_seen: string;
}

export interface SyncManagerStatus {
  mode: string;
  registered: boolean;
  device_id: string | null;
  other_devices: RemoteDevice[];
  pending_outbound: number;
  last_sync: string | null;
}

export interface SyncResult {
  pushed: number;
  pulled: number;
  errors: string[];
  timestamp: string;
}

export interface DeviceInfo {
  device_id: string;
  device_name: string;
  identity_public_key: string;
}

export interface OplogEntry {
  sequence_id: number;
  entity_type: string;
  entity_id: string;
  op_type: string;
  changed_fields: string | null;
  field_values: string | null;
  timestamp: string;
  device_id: string | null;
}
