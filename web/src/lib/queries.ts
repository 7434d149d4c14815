import { useQuery } from '@tanstack/react-query';
import { keys } from './keys';
import { listActivities } from './api/activities';
import { listCompanies } from './api/companies';
import { listContacts } from './api/contacts';
import { getPipelineSummary, listDeals } from './api/deals';
import { listEvents } from './api/events';
import { listNotes } from './api/notes';
import { listTasks } from './api/tasks';

export const LIST_LIMIT = 500;

export function useContactList(search: string) {
  return useQuery({
    queryKey: keys.contactList(search),
    queryFn: () =>
      listContacts({
        search: search === '' ? null : search,
        sortBy: 'last_name',
        sortDir: 'asc',
        limit: LIST_LIMIT,
        offset: 0,
      }),
  });
}

export function useCompanyList(search: string) {
  return useQuery({
    queryKey: keys.companyList(search),
    queryFn: () =>
      listCompanies({
        search: search === '' ? null : search,
        sortBy: 'name',
        sortDir: 'asc',
        limit: LIST_LIMIT,
        offset: 0,
      }),
  });
}

export function useDealList() {
  return useQuery({
    queryKey: keys.dealList(),
    queryFn: () => listDeals({ stage: null, sortBy: 'created_at', sortDir: 'desc', limit: LIST_LIMIT, offset: 0 }),
  });
}

export function useTaskList(status: string | null) {
  return useQuery({
    queryKey: keys.taskList(status),
    queryFn: () => listTasks({ status, entityType: null, entityId: null, limit: LIST_LIMIT, offset: 0 }),
  });
}

export function useNoteList() {
  return useQuery({
    queryKey: keys.noteList(),
    queryFn: () => listNotes({ entityType: null, entityId: null, limit: LIST_LIMIT, offset: 0 }),
  });
}

export function useEventList(start: string, end: string) {
  return useQuery({ queryKey: keys.events(start, end), queryFn: () => listEvents({ start, end }) });
}

export function useActivityList(entityType: string | null, entityId: string | null, limit: number) {
  return useQuery({
    queryKey: keys.activities(entityType, entityId, limit),
    queryFn: () => listActivities({ entityType, entityId, limit, offset: 0 }),
  });
}

export function usePipelineSummary() {
  return useQuery({ queryKey: keys.pipelineSummary(), queryFn: getPipelineSummary });
}

export function listOf<T>(data: T[] | undefined): T[] {
  return Array.isArray(data) ? data : [];
}
