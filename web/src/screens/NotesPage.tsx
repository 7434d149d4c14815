import { useState, type FormEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Trash2 } from 'lucide-react';
import { invoke } from '../lib/invoke';
import { keys, REFRESH_AFTER } from '../lib/keys';
import { listOf, LIST_LIMIT } from '../lib/queries';
import { useRecordMutation } from '../lib/mutations';
import { currentUserId } from '../stores/session';
import { type FormValues } from '../lib/form';
import { relativeTime } from '../lib/dates';
import type { Note } from '../lib/types';
import { AddButton, PageHeading } from '../components/PageHeading';
import { TextAreaField, TextField } from '../components/FormField';
import { Card } from '../components/ui/Card';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';

const initialNote = (): FormValues => ({ title: '' });

// The back end requires a body; a note with a title alone is sent with an
// empty body so that it is created rather than refused.
export function noteData(form: FormValues): FormValues {
  return typeof form.body === 'string' ? form : { ...form, body: '' };
}

export function NotesPage() {
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<FormValues>(initialNote);
  const { data } = useQuery({
    queryKey: keys.noteList(),
    queryFn: () => invoke<Note[]>('list_notes', { entityType: null, entityId: null, limit: LIST_LIMIT, offset: 0 }),
  });
  const notes = listOf(data);
  const create = useRecordMutation(
    (values: FormValues) => invoke<Note>('create_note', { data: noteData(values), userId: currentUserId() }),
    REFRESH_AFTER.note,
  );
  const remove = useRecordMutation((id: string) => invoke('delete_note', { id, userId: currentUserId() }), REFRESH_AFTER.note);
  const set = (key: string, value: unknown) => setForm((f) => ({ ...f, [key]: value }));

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (create.isPending || form.title === '') return;
    create.mutate(form, {
      onSuccess: () => {
        setForm(initialNote());
        setOpen(false);
      },
    });
  };

  return (
    <div>
      <PageHeading title="Notes">
        <AddButton label="Add Note" onClick={() => setOpen(true)} />
      </PageHeading>
      {notes.length === 0 ? (
        <p className="py-8 text-center text-sm text-muted-foreground">No notes yet</p>
      ) : (
        <div className="grid gap-4 md:grid-cols-2 lg:grid-cols-3">
          {notes.map((note) => (
            <Card key={note.id} className="group relative p-4">
              <button
                type="button"
                aria-label="Delete note"
                onClick={() => remove.mutate(note.id)}
                className="absolute right-2 top-2 hidden rounded p-1 text-muted-foreground hover:bg-red-50 hover:text-destructive group-hover:block"
              >
                <Trash2 className="h-4 w-4" />
              </button>
              <h3 className="pr-6 font-semibold">{note.title}</h3>
              {note.body ? <p className="mt-2 line-clamp-3 whitespace-pre-wrap text-sm text-muted-foreground">{note.body}</p> : null}
              <p className="mt-3 text-xs text-muted-foreground">{relativeTime(note.updated_at)}</p>
            </Card>
          ))}
        </div>
      )}
      <Modal open={open} onOpenChange={setOpen} title="New Note">
        <form onSubmit={submit} className="space-y-4">
          <TextField id="note-title" label="Title *" value={form.title} onChange={(v) => set('title', v)} />
          <TextAreaField id="note-body" label="Content" rows={6} value={form.body} onChange={(v) => set('body', v === '' ? null : v)} />
          <Button type="submit" className="w-full" disabled={create.isPending}>
            Create Note
          </Button>
        </form>
      </Modal>
    </div>
  );
}
