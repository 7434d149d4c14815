import type { ListOrder } from './sort';

// Cache names. A list's key carries an object and one record's key its id, so
// a search text equal to an id never collides, while refreshing the name
// (the first element) covers both. A list read in another order than its
// screen's own carries that order too.
export const keys = {
  contactList: (search: string, order: ListOrder | null = null) => ['contacts', { search, ...order }] as const,
  contact: (id: string) => ['contacts', id] as const,
  companyList: (search: string, order: ListOrder | null = null) => ['companies', { search, ...order }] as const,
  company: (id: string) => ['companies', id] as const,
  dealList: (order: ListOrder | null = null) => ['deals', { stage: null, ...order }] as const,
  deal: (id: string) => ['deals', id] as const,
  taskList: (status: string | null) => ['tasks', { status }] as const,
  noteList: () => ['notes'] as const,
  events: (start: string, end: string) => ['calendar-events', start, end] as const,
  activities: (entityType: string | null, entityId: string | null, limit: number) =>
    ['activities', entityType, entityId, limit] as const,
  pipelineSummary: () => ['pipeline-summary'] as const,
  syncStatus: () => ['sync-manager-status'] as const,
  unsyncedOps: (limit: number) => ['unsynced-ops', limit] as const,
  syncMode: () => ['sync-mode'] as const,
  deviceInfo: () => ['device-info'] as const,
};

export const REFRESH_AFTER = {
  contact: ['contacts', 'activities'],
  company: ['companies', 'activities'],
  deal: ['deals', 'pipeline-summary', 'activities'],
  task: ['tasks', 'activities'],
  note: ['notes', 'activities'],
  event: ['calendar-events'],
  // A sync may bring any kind of record; the pipeline and calendar are
  // refreshed too so that synced deals and events show without a reload.
  sync: [
    'sync-manager-status',
    'unsynced-ops',
    'contacts',
    'companies',
    'deals',
    'tasks',
    'notes',
    'activities',
    'pipeline-summary',
    'calendar-events',
  ],
  mode: ['sync-manager-status', 'sync-mode'],
  resync: ['sync-manager-status', 'unsynced-ops'],
  devices: ['sync-manager-status'],
} as const;
