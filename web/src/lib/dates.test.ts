import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  formatEventRange,
  formatLocal,
  formatStampShortDate,
  parseLocalDateTime,
  parseUtcStamp,
  relativeTime,
} from './dates';

describe('parseUtcStamp', () => {
  it.each([
    ['2026-03-05 14:07:09', Date.UTC(2026, 2, 5, 14, 7, 9)],
    ['2024-02-29 23:59:59', Date.UTC(2024, 1, 29, 23, 59, 59)],
    ['1970-01-01 00:00:00', 0],
  ])('reads %s as UTC', (text, ms) => {
    expect(parseUtcStamp(text)?.getTime()).toBe(ms);
  });

  it('keeps two-digit years as they are', () => {
    expect(parseUtcStamp('0042-01-01 00:00:00')?.getUTCFullYear()).toBe(42);
  });

  it.each([
    '2026-03-05T14:07:09',
    '2026-03-05 14:07:09Z',
    '2026-03-05 14:07',
    '2026-03-05',
    '2026-13-01 00:00:00',
    '2023-02-29 00:00:00',
    '2026-04-31 00:00:00',
    '2026-01-01 24:00:00',
    '2026-01-01 00:60:00',
    ' 2026-01-01 00:00:00',
    'yesterday',
    '',
    null,
    undefined,
    42,
  ])('refuses %j', (value) => {
    expect(parseUtcStamp(value)).toBeNull();
  });
});

describe('parseLocalDateTime', () => {
  it.each([
    ['2026-01-31T18:00', new Date(2026, 0, 31, 18, 0, 0)],
    ['2026-01-31T18:00:30', new Date(2026, 0, 31, 18, 0, 30)],
    ['2026-01-31 18:00', new Date(2026, 0, 31, 18, 0, 0)],
    ['2026-01-31', new Date(2026, 0, 31)],
  ])('reads %s as local time', (text, expected) => {
    expect(parseLocalDateTime(text)?.getTime()).toBe(expected.getTime());
  });

  it.each(['', '2026-02-30T10:00', '2026-01-31T25:00', 'soon', '31/01/2026', null])('refuses %j', (value) => {
    expect(parseLocalDateTime(value)).toBeNull();
  });
});

describe('guarded formatting', () => {
  it('shows a stored date that cannot be read as its raw text', () => {
    expect(formatStampShortDate('not a date')).toBe('not a date');
    expect(formatStampShortDate(null)).toBe('');
    expect(relativeTime('2026-99-99 00:00:00')).toBe('2026-99-99 00:00:00');
    expect(formatLocal('garbage', 'MMMM yyyy')).toBe('garbage');
  });

  it('formats a good stamp in the local short date form', () => {
    const stamp = '2026-03-05 12:00:00';
    expect(formatStampShortDate(stamp)).toBe(new Date(Date.UTC(2026, 2, 5, 12)).toLocaleDateString());
  });

  it('formats an event range with each end guarded on its own', () => {
    expect(formatEventRange('2026-01-31T18:00', '2026-01-31T19:30')).toBe('Jan 31, 6:00 PM - 7:30 PM');
    expect(formatEventRange('2026-01-31T09:05', 'later')).toBe('Jan 31, 9:05 AM - later');
    expect(formatEventRange('', '2026-01-31T00:00')).toBe(' - 12:00 AM');
  });
});

describe('relativeTime', () => {
  const now = new Date(Date.UTC(2026, 5, 15, 12, 0, 0));
  const stamp = (offsetSeconds: number) => {
    const d = new Date(now.getTime() + offsetSeconds * 1000);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getUTCFullYear()}-${p(d.getUTCMonth() + 1)}-${p(d.getUTCDate())} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}`;
  };
  const MIN = 60;

  it.each([
    [-29, 'less than a minute ago'],
    [-30, '1 minute ago'],
    [-89, '1 minute ago'],
    [-90, '2 minutes ago'],
    [90, 'in 2 minutes'],
    [-44 * MIN, '44 minutes ago'],
    [-45 * MIN, 'about 1 hour ago'],
    [-89 * MIN, 'about 1 hour ago'],
    [-90 * MIN, 'about 2 hours ago'],
    [-1439 * MIN, 'about 24 hours ago'],
    [-1440 * MIN, '1 day ago'],
    [-2519 * MIN, '1 day ago'],
    [-2520 * MIN, '2 days ago'],
    [-43199 * MIN, '30 days ago'],
    [-43200 * MIN, 'about 1 month ago'],
    [-86399 * MIN, 'about 2 months ago'],
    [-86400 * MIN, '2 months ago'],
    [3 * 86400 * MIN, 'in 6 months'],
  ])('%i seconds from now reads %s', (offset, expected) => {
    expect(relativeTime(stamp(offset), now)).toBe(expected);
  });

  it.each([
    ['2025-06-15 12:00:00', 'about 1 year ago'],
    ['2025-04-15 12:00:00', 'about 1 year ago'],
    ['2025-03-15 12:00:00', 'over 1 year ago'],
    ['2024-10-15 12:00:00', 'over 1 year ago'],
    ['2024-09-15 12:00:00', 'almost 2 years ago'],
    ['2023-06-15 12:00:00', 'about 3 years ago'],
  ])('whole calendar months: %s reads %s', (text, expected) => {
    expect(relativeTime(text, now)).toBe(expected);
  });
});

describe('a time zone other than UTC', () => {
  const original = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'America/New_York';
  });
  afterEach(() => {
    process.env.TZ = original;
  });

  it('still reads the stamp as UTC', () => {
    expect(parseUtcStamp('2026-01-01 03:00:00')?.toISOString()).toBe('2026-01-01T03:00:00.000Z');
  });
});
