import { describe, expect, it } from 'vitest';
import { format } from 'date-fns';
import { dayKey, eventsByDay, monthGridDays, monthRange } from './calendar';

describe('monthGridDays', () => {
  it.each([
    // month, first cell, last cell, number of cells
    [new Date(2026, 0, 15), '2025-12-28', '2026-01-31', 35],
    [new Date(2026, 1, 1), '2026-02-01', '2026-02-28', 28],
    [new Date(2026, 7, 10), '2026-07-26', '2026-09-05', 42],
    [new Date(2024, 1, 29), '2024-01-28', '2024-03-02', 35],
  ])('%s runs Sunday to Saturday', (month, first, last, count) => {
    const days = monthGridDays(month);
    expect(format(days[0], 'yyyy-MM-dd')).toBe(first);
    expect(format(days[days.length - 1], 'yyyy-MM-dd')).toBe(last);
    expect(days).toHaveLength(count);
    expect(days[0].getDay()).toBe(0);
    expect(days[days.length - 1].getDay()).toBe(6);
  });
});

describe('monthRange', () => {
  it.each([
    [new Date(2026, 0, 31), '2026-01-01', '2026-01-31T23:59'],
    [new Date(2024, 1, 3), '2024-02-01', '2024-02-29T23:59'],
    [new Date(2026, 11, 1), '2026-12-01', '2026-12-31T23:59'],
  ])('%s', (month, start, end) => {
    expect(monthRange(month)).toEqual({ start, end });
  });

  it('takes in an event starting on the evening of the last day under text comparison', () => {
    const { end } = monthRange(new Date(2026, 0, 1));
    expect('2026-01-31T18:00' <= end).toBe(true);
  });
});

describe('eventsByDay', () => {
  const events = [
    { id: '1', start_time: '2026-01-31T18:00' },
    { id: '2', start_time: '2026-01-31T00:00' },
    { id: '3', start_time: '2026-02-01T00:00' },
    { id: '4', start_time: 'garbage' },
    { id: '5', start_time: '2026-01-31' },
  ];
  it('puts each event on the day it starts in local time, in list order, and an unreadable one on none', () => {
    const days = eventsByDay(events);
    expect(days.get(dayKey(new Date(2026, 0, 31)))?.map((e) => e.id)).toEqual(['1', '2', '5']);
    expect(days.get(dayKey(new Date(2026, 1, 1)))?.map((e) => e.id)).toEqual(['3']);
    expect([...days.keys()]).toEqual(['2026-01-31', '2026-02-01']);
  });
});
