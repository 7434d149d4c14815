import { useQuery } from '@tanstack/react-query';
import { invoke } from './invoke';
import { keys } from './keys';
import type { Company, Contact, Deal, Task } from './types';

export const LIST_LIMIT = 500;

export function useContactList(search: string) {
  return useQuery({
    queryKey: keys.contactList(search),
    queryFn: () =>
      invoke<Contact[]>('list_contacts', {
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
      invoke<Company[]>('list_companies', {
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
    queryFn: () =>
      invoke<Deal[]>('list_deals', { stage: null, sortBy: 'created_at', sortDir: 'desc', limit: LIST_LIMIT, offset: 0 }),
  });
}

export function useTaskList(status: string | null) {
  return useQuery({
    queryKey: keys.taskList(status),
    queryFn: () =>
      invoke<Task[]>('list_tasks', { status, entityType: null, entityId: null, limit: LIST_LIMIT, offset: 0 }),
  });
}

export function listOf<T>(data: T[] | undefined): T[] {
  return Array.isArray(data) ? data : [];
}
