// The locale's digit grouping; a value that is not a finite number shows as is.
export function groupDigits(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return value === null || value === undefined ? '' : String(value);
  return value.toLocaleString();
}

export function textOf(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}
