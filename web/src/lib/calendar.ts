import {
  addDays,
  endOfMonth,
  endOfWeek,
  format,
  isSameDay,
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

export function eventsOnDay<T extends { start_time: unknown }>(events: readonly T[], day: Date): T[] {
  return events.filter((event) => {
    const start = parseLocalDateTime(event.start_time);
    return start !== null && isSameDay(start, day);
  });
}

export const WEEKDAY_HEADINGS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
