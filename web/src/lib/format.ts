// What toLocaleString() does, with one formatter: the engine builds a new one on every call, which
// cost more than the rest of a deal card.
let grouping: Intl.NumberFormat | null = null;

// The locale's digit grouping; a value that is not a finite number shows as is.
export function groupDigits(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return value === null || value === undefined ? '' : String(value);
  grouping ??= new Intl.NumberFormat();
  return grouping.format(value);
}

export function textOf(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}
