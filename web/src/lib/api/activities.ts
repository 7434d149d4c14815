// The activity feed and the search across every kind of record.
import { call, type ArgsOf } from './commands';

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

export const listActivities = (args: ArgsOf<'list_activities'>) => call('list_activities', args);
export const globalSearch = (query: string, limit: number) => call('global_search', { query, limit });
