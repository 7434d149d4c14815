import { useQuery } from '@tanstack/react-query';
import { keys } from './keys';
import type { ListOrder } from './sort';
import { listActivities } from './api/activities';
import { listCompanies } from './api/companies';
import { listContacts } from './api/contacts';
import { getPipelineSummary, listDeals } from './api/deals';
import { listEvents } from './api/events';
import { listNotes } from './api/notes';
import { listTasks } from './api/tasks';

export const LIST_LIMIT = 500;

// The order each list screen reads its records in when the user has not sorted.
export const CONTACT_ORDER: ListOrder = { sortBy: 'last_name', sortDir: 'asc' };
export const COMPANY_ORDER: ListOrder = { sortBy: 'name', sortDir: 'asc' };
export const DEAL_ORDER: ListOrder = { sortBy: 'created_at', sortDir: 'desc' };

// The order a list's key carries: none for the screen's own order, so that a
// list read in it is the one the other screens read.
function keyOrder(order: ListOrder | null, usual: ListOrder): ListOrder | null {
  return order === null || (order.sortBy === usual.sortBy && order.sortDir === usual.sortDir) ? null : order;
}

// While the same search is read in another order, the rows already shown stay
// until the new ones come; another search shows its own loading state.
function sameSearchStays<T>(previous: T | undefined, query: { queryKey: readonly [string, { search: string }] } | undefined, search: string): T | undefined {
  return query?.queryKey[1].search === search ? previous : undefined;
}

export function useContactList(search: string, order: ListOrder | null = null) {
  const { sortBy, sortDir } = order ?? CONTACT_ORDER;
  return useQuery({
    queryKey: keys.contactList(search, keyOrder(order, CONTACT_ORDER)),
    queryFn: () => listContacts({ search: search === '' ? null : search, sortBy, sortDir, limit: LIST_LIMIT, offset: 0 }),
    placeholderData: (previous, query) => sameSearchStays(previous, query, search),
  });
}

export function useCompanyList(search: string, order: ListOrder | null = null) {
  const { sortBy, sortDir } = order ?? COMPANY_ORDER;
  return useQuery({
    queryKey: keys.companyList(search, keyOrder(order, COMPANY_ORDER)),
    queryFn: () => listCompanies({ search: search === '' ? null : search, sortBy, sortDir, limit: LIST_LIMIT, offset: 0 }),
    placeholderData: (previous, query) => sameSearchStays(previous, query, search),
  });
}

export function useDealList(order: ListOrder | null = null) {
  const { sortBy, sortDir } = order ?? DEAL_ORDER;
  return useQuery({
    queryKey: keys.dealList(keyOrder(order, DEAL_ORDER)),
    queryFn: () => listDeals({ stage: null, sortBy, sortDir, limit: LIST_LIMIT, offset: 0 }),
    placeholderData: (previous) => previous,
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
