// Tasks: the record, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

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

export interface TaskInput {
  title: string;
  description?: string | null;
  status?: string | null;
  priority?: string | null;
  due_date?: string | null;
  entity_type?: string | null;
  entity_id?: string | null;
}

export const listTasks = (args: ArgsOf<'list_tasks'>) => call('list_tasks', args);
export const getTask = (id: string) => call('get_task', { id });
export const createTask = (data: TaskInput, userId: string) => call('create_task', { data, userId });
export const updateTask = (id: string, data: TaskInput, userId: string) => call('update_task', { id, data, userId });
export const deleteTask = (id: string, userId: string) => call('delete_task', { id, userId });
export const completeTask = (id: string, userId: string) => call('complete_task', { id, userId });
