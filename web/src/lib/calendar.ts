import {
  addDays,
  endOfMonth,
  endOfWeek,
  format,
  startOfMonth,
  startOfWeek,
} from 'date-fns';
import { parseLocalDateTime } from './dates';

// Every day from the Sunday on or before the month's first day to the
// Saturday on or after its last day.
export function monthGridDays(month: Date): Date[] {
  const first = startOfWeek(startOfMonth(month), { weekStartsOn: 0 });
  const last = endOfWeek(endOfMonth(month), { weekStartsOn: 0 });
  const days: Date[] = [];
  for (let day = first; day <= last; day = addDays(day, 1)) days.push(day);
  return days;
}

// The list call's range. The back end compares texts, so the end is the last
// minute of the last day: an event starting that evening still falls inside.
export function monthRange(month: Date): { start: string; end: string } {
  return {
    start: format(startOfMonth(month), 'yyyy-MM-dd'),
    end: format(endOfMonth(month), 'yyyy-MM-dd') + 'T23:59',
  };
}

// The grid cell's key of a day, in local time.
export const dayKey = (day: Date) => format(day, 'yyyy-MM-dd');

// The events of each day on which one starts, read as a local date and time, in
// list order; an unreadable start puts the event on no day. One pass over the
// list, so the grid's cells only look their day up.
export function eventsByDay<T extends { start_time: unknown }>(events: readonly T[]): Map<string, T[]> {
  const days = new Map<string, T[]>();
  for (const event of events) {
    const start = parseLocalDateTime(event.start_time);
    if (start === null) continue;
    const key = dayKey(start);
    const list = days.get(key);
    if (list) list.push(event);
    else days.set(key, [event]);
  }
  return days;
}

export const WEEKDAY_HEADINGS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
