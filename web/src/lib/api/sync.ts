// Sync with the relay and the change log waiting to be pushed.
import { call } from './commands';

export interface RemoteDevice {
  device_id: string;
  device_name: string;
  registered_at?: string;
  last_seen: string;
}

export interface SyncResult {
  pushed: number;
  pulled: number;
  errors: string[];
  timestamp: string;
}

export interface SyncManagerStatus {
  mode: string;
  registered: boolean;
  device_id: string | null;
  relay_user_id?: string | null;
  other_devices: RemoteDevice[];
  pending_outbound: number;
  last_sync: string | null;
  last_sync_result?: SyncResult | null;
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

export type SyncMode = 'manual' | 'auto';

export const getSyncManagerStatus = () => call('get_sync_manager_status');
export const syncNow = () => call('sync_now');
export const syncSetMode = (mode: SyncMode) => call('sync_set_mode', { mode });
export const syncGetMode = () => call('sync_get_mode');
export const syncSetCredentials = (username: string, password: string) => call('sync_set_credentials', { username, password });
// Answers the relay's user id for the account.
export const syncRegisterDevice = (username: string, password: string, deviceName: string) =>
  call('sync_register_device', { username, password, deviceName });
export const syncRefreshDevices = () => call('sync_refresh_devices');
export const getUnsyncedOps = (limit: number) => call('get_unsynced_ops', { limit });
// Answers the number of records queued again.
export const syncForceResync = () => call('sync_force_resync');
