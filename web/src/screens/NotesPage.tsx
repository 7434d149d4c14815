import { Trash2 } from 'lucide-react';
import { listOf, useNoteList } from '../lib/queries';
import { noteRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { relativeTime } from '../lib/dates';
import type { NoteForm } from '../lib/api/notes';
import { AddButton, PageHeading } from '../components/PageHeading';
import { TextAreaField, TextField } from '../components/FormField';
import { Card } from '../components/ui/Card';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';

const initialNote = (): NoteForm => ({ title: '' });

export function NotesPage() {
  const notes = listOf(useNoteList().data);
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(noteRecords, initialNote, (f) => f.title !== '');
  const remove = useDeleteRecord(noteRecords);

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
                onClick={() => remove(note.id)}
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
          <Button type="submit" className="w-full" disabled={creating}>
            Create Note
          </Button>
        </form>
      </Modal>
    </div>
  );
}
