import { useState } from 'react';

// Sets one field of a form. The key must be a field of the form's record
// input, and the value of that field's type: a misspelt key fails to compile.
export type FieldSetter<Form> = <K extends keyof Form>(key: K, value: Form[K]) => void;

export function withField<Form, K extends keyof Form>(form: Form, key: K, value: Form[K]): Form {
  return { ...form, [key]: value };
}

// A dialog's form: its values, a typed setter and a way to replace them all.
export function useFormState<Form>(initial: () => Form): [Form, FieldSetter<Form>, (next: Form) => void] {
  const [form, setForm] = useState<Form>(initial);
  const set: FieldSetter<Form> = (key, value) => setForm((f) => withField(f, key, value));
  return [form, set, setForm];
}

// An optional text is absent until typed into and null once emptied again.
export function optionalText(text: string): string | null {
  return text === '' ? null : text;
}

export function inputText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

export function optionalNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}
