import { memo, useCallback } from 'react';
import { listOf, useNoteList } from '../lib/queries';
import { partialListText } from '../lib/listCounts';
import { noteRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { relativeTime } from '../lib/dates';
import type { Note, NoteForm } from '../lib/api/notes';
import { useRowWindow } from '../lib/rowWindow';
import { useGridColumns } from '../lib/gridColumns';
import { useHover } from '../lib/hover';
import { AddButton, PageHeading } from '../components/PageHeading';
import { WindowedRows } from '../components/WindowedRows';
import { LimitNote } from '../components/LimitNote';
import { DeleteIconButton } from '../components/DeleteIconButton';
import { TextAreaField, TextField } from '../components/FormField';
import { Card } from '../components/ui/Card';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';

const initialNote = (): NoteForm => ({ title: '' });

// A card with title, three lines of text and its time; grid rows are measured once drawn.
const ROW_HEIGHT = 130;
const ROW_GAP = 16;
const OVERSCAN = 2;

// The delete button is drawn under the pointer only, in one card at a time.
const NoteCard = memo(function NoteCard({ note, onDelete }: { note: Note; onDelete: (id: string) => void }) {
  const [hovered, hover] = useHover();
  return (
    <Card {...hover} className="relative p-4">
      {hovered ? <DeleteIconButton label="Delete note" onClick={() => onDelete(note.id)} className="absolute right-2 top-2" /> : null}
      <h3 className="pr-6 font-semibold">{note.title}</h3>
      {note.body ? <p className="mt-2 line-clamp-3 whitespace-pre-wrap text-sm text-muted-foreground">{note.body}</p> : null}
      <p className="mt-3 text-xs text-muted-foreground">{relativeTime(note.updated_at)}</p>
    </Card>
  );
});

const GRID = 'grid gap-4 md:grid-cols-2 lg:grid-cols-3';

// The cards in a grid of one, two or three per row by window width; only the
// grid rows in view are drawn, each with the same columns as the whole grid.
function NoteGrid({ notes, onDelete }: { notes: Note[]; onDelete: (id: string) => void }) {
  const perRow = useGridColumns();
  const rowCount = Math.ceil(notes.length / perRow);
  const getItemKey = useCallback((index: number) => `${perRow}:${notes[index * perRow].id}`, [notes, perRow]);
  const view = useRowWindow<HTMLDivElement>({ count: rowCount, estimateSize: ROW_HEIGHT, overscan: OVERSCAN, gap: ROW_GAP, getItemKey });

  if (!view.windowed) {
    return (
      <div ref={view.listRef} className={GRID}>
        {notes.map((note) => (
          <NoteCard key={note.id} note={note} onDelete={onDelete} />
        ))}
      </div>
    );
  }
  return (
    <WindowedRows
      view={view}
      rowClassName={GRID}
      renderRow={(index) => notes.slice(index * perRow, (index + 1) * perRow).map((note) => <NoteCard key={note.id} note={note} onDelete={onDelete} />)}
    />
  );
}

export function NotesPage() {
  const notes = listOf(useNoteList().data);
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(noteRecords, initialNote, (f) => f.title !== '');
  const remove = useDeleteRecord(noteRecords);

  return (
    <div>
      <PageHeading title="Notes">
        <AddButton label="Add Note" onClick={() => setOpen(true)} />
      </PageHeading>
      <LimitNote text={partialListText(notes, 'notes', { order: 'newest' })} />
      {notes.length === 0 ? <p className="py-8 text-center text-sm text-muted-foreground">No notes yet</p> : <NoteGrid notes={notes} onDelete={remove} />}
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
