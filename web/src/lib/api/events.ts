// Calendar events: the record, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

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

export interface CalendarEventInput {
  title: string;
  description?: string | null;
  start_time: string;
  end_time: string;
  all_day?: boolean | null;
  location?: string | null;
  entity_type?: string | null;
  entity_id?: string | null;
}

export const listEvents = (args: ArgsOf<'list_events'>) => call('list_events', args);
export const getEvent = (id: string) => call('get_event', { id });
export const createEvent = (data: CalendarEventInput, userId: string) => call('create_event', { data, userId });
export const updateEvent = (id: string, data: CalendarEventInput, userId: string) =>
  call('update_event', { id, data, userId });
// Events are deleted without an acting user: the back end writes no activity for them.
export const deleteEvent = (id: string) => call('delete_event', { id });
