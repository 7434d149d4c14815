// Notes: the record, the fields a create or update sends, and the commands.
import { call, type ArgsOf } from './commands';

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

export interface NoteInput {
  title?: string | null;
  body: string;
  entity_type?: string | null;
  entity_id?: string | null;
}

// The new-note dialog: the body is absent until typed into and null once emptied.
export type NoteForm = Omit<NoteInput, 'body'> & { body?: string | null };

// The back end requires a body; a note with a title alone is sent with an
// empty body so that it is created rather than refused.
export function noteData(form: NoteForm): NoteInput {
  return typeof form.body === 'string' ? { ...form, body: form.body } : { ...form, body: '' };
}

export const listNotes = (args: ArgsOf<'list_notes'>) => call('list_notes', args);
export const getNote = (id: string) => call('get_note', { id });
export const createNote = (data: NoteInput, userId: string) => call('create_note', { data, userId });
export const updateNote = (id: string, data: NoteInput, userId: string) => call('update_note', { id, data, userId });
export const deleteNote = (id: string, userId: string) => call('delete_note', { id, userId });
