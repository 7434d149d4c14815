// The plumbing every record screen shares: the new-record dialog and row
// deletion of the list screens, and the load, edit and delete of the detail
// screens. Each change refreshes the caches its kind names and acts as the
// signed-in user.
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { useFormState } from './form';
import { useRecordMutation } from './mutations';
import { currentUserId } from '../stores/session';

export interface CreatesRecords<Form> {
  create: (data: Form, userId: string) => Promise<unknown>;
  refresh: readonly string[];
}

export interface DeletesRecords {
  remove: (id: string, userId: string) => Promise<unknown>;
  refresh: readonly string[];
}

export interface EditsRecords<Rec, Input> extends DeletesRecords {
  key: (id: string) => readonly unknown[];
  get: (id: string) => Promise<Rec>;
  update: (id: string, data: Input, userId: string) => Promise<Rec>;
  // Every field of a loaded record, as an edit sends it back.
  inputOf: (record: Rec) => Input;
  // An empty form: what the edit form holds before its dialog first opens.
  blank: () => Input;
}

// The new-record dialog of a list screen. Submitting while a create runs, or
// before `ready` accepts the form, does nothing; a created record closes the
// dialog and empties the form.
export function useCreateDialog<Form>(kind: CreatesRecords<Form>, initial: () => Form, ready: (form: Form) => boolean) {
  const [open, setOpen] = useState(false);
  const [form, set, replace] = useFormState(initial);
  const create = useRecordMutation((data: Form) => kind.create(data, currentUserId()), kind.refresh);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (create.isPending || !ready(form)) return;
    create.mutate(form, {
      onSuccess: () => {
        replace(initial());
        setOpen(false);
      },
    });
  };
  return { open, setOpen, form, set, submit, creating: create.isPending };
}

// Deletes a row of a list screen by id.
export function useDeleteRecord(kind: DeletesRecords): (id: string) => void {
  const remove = useRecordMutation((id: string) => kind.remove(id, currentUserId()), kind.refresh);
  return remove.mutate;
}

// One record's screen: the record, its edit dialog, which opens with the
// record's own fields, and its deletion, which leads back to `listPath`.
export function useDetailScreen<Rec, Input>(kind: EditsRecords<Rec, Input>, id: string, listPath: string) {
  const navigate = useNavigate();
  const [editing, setEditing] = useState(false);
  const [form, set, replace] = useFormState(kind.blank);
  const query = useQuery({ queryKey: kind.key(id), queryFn: () => kind.get(id) });
  const update = useRecordMutation((data: Input) => kind.update(id, data, currentUserId()), kind.refresh);
  const remove = useRecordMutation(async () => {
    await kind.remove(id, currentUserId());
    navigate(listPath);
  }, kind.refresh);

  const openEdit = (record: Rec) => {
    replace(kind.inputOf(record));
    setEditing(true);
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (update.isPending) return;
    update.mutate(form, { onSuccess: () => setEditing(false) });
  };
  return {
    query,
    back: () => navigate(listPath),
    editing,
    setEditing,
    form,
    set,
    openEdit,
    save,
    saving: update.isPending,
    remove: () => remove.mutate(undefined),
    deleting: remove.isPending,
  };
}
