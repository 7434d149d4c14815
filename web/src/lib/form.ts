export type FormValues = Record<string, unknown>;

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
