import { format, formatDistance, isValid } from 'date-fns';

// The back end stamps records in UTC as "YYYY-MM-DD HH:MM:SS" with no zone
// marker; engines disagree on how to read that form, so it is read by hand.
const STAMP = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

function validParts(y: number, mo: number, d: number, h: number, mi: number, s: number): boolean {
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return false;
  const daysInMonth = new Date(Date.UTC(y, mo, 0)).getUTCDate();
  return d <= daysInMonth;
}

export function parseUtcStamp(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const m = STAMP.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  if (!validParts(y, mo, d, h, mi, s)) return null;
  const date = new Date(Date.UTC(y, mo - 1, d, h, mi, s));
  date.setUTCFullYear(y); // years below 100 would otherwise map to 19xx
  return date;
}

// Dates the user typed (event times, due dates) carry no zone and mean local time.
const LOCAL = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?$/;

export function parseLocalDateTime(text: unknown): Date | null {
  if (typeof text !== 'string') return null;
  const m = LOCAL.exec(text);
  if (!m) return null;
  const [y, mo, d] = [m[1], m[2], m[3]].map(Number);
  const [h, mi, s] = [m[4], m[5], m[6]].map((v) => (v === undefined ? 0 : Number(v)));
  if (!validParts(y, mo, d, h, mi, s)) return null;
  const date = new Date(y, mo - 1, d, h, mi, s);
  date.setFullYear(y);
  return date;
}

function rawText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

// Every formatting call goes through here: a date that cannot be read or
// formatted shows as its raw text instead of breaking the screen.
export function guardedFormat(value: unknown, parse: (v: unknown) => Date | null, render: (d: Date) => string): string {
  try {
    const date = parse(value);
    if (date === null || !isValid(date)) return rawText(value);
    return render(date);
  } catch {
    return rawText(value);
  }
}

// What toLocaleDateString() does, with one formatter instead of one per call.
let shortDate: Intl.DateTimeFormat | null = null;

export function formatStampShortDate(stamp: unknown): string {
  return guardedFormat(stamp, parseUtcStamp, (d) => {
    shortDate ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' });
    return shortDate.format(d);
  });
}

export function relativeTime(stamp: unknown, now: Date = new Date()): string {
  return guardedFormat(stamp, parseUtcStamp, (d) => formatDistance(d, now, { addSuffix: true }));
}

export function formatLocal(value: unknown, pattern: string): string {
  return guardedFormat(value, parseLocalDateTime, (d) => format(d, pattern));
}

// Range of one event as "MMM d, h:mm a - h:mm a"; each end falls back alone.
export function formatEventRange(start: unknown, end: unknown): string {
  return `${formatLocal(start, 'MMM d, h:mm a')} - ${formatLocal(end, 'h:mm a')}`;
}

export function localMinuteInputValue(now: Date = new Date()): string {
  return format(now, "yyyy-MM-dd'T'HH:mm");
}
