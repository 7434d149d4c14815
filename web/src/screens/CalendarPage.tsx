import { memo, useMemo, useState } from 'react';
import { addMonths, format, isSameDay, isSameMonth, startOfMonth, subMonths } from 'date-fns';
import { ChevronLeft, ChevronRight, Trash2 } from 'lucide-react';
import { listOf, useEventList } from '../lib/queries';
import { eventRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { optionalText } from '../lib/form';
import { formatEventRange, localMinuteInputValue } from '../lib/dates';
import { dayKey, eventsByDay, monthGridDays, monthRange, WEEKDAY_HEADINGS } from '../lib/calendar';
import type { CalendarEventInput } from '../lib/api/events';
import { AddButton, PageHeading } from '../components/PageHeading';
import { TextAreaField, TextField } from '../components/FormField';
import { Card, CardContent, CardHeader, CardTitle } from '../components/ui/Card';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { cn } from '../components/ui/cn';
import { useHover } from '../lib/hover';
import type { CalendarEvent } from '../lib/api/events';

const CHIPS_PER_DAY = 3;
const UPCOMING = 10;
const NO_EVENTS: never[] = [];

function initialEvent(): CalendarEventInput {
  const now = localMinuteInputValue();
  return { title: '', start_time: now, end_time: now };
}

// The delete button is drawn under the pointer only, in one chip at a time.
const EventChip = memo(function EventChip({ event, onDelete }: { event: CalendarEvent; onDelete: (id: string) => void }) {
  const [hovered, hover] = useHover();
  return (
    <div {...hover} className="group flex items-center gap-1 rounded bg-brand-50 px-1 py-0.5 text-xs text-brand-700">
      <span className="min-w-0 flex-1 truncate">{event.title}</span>
      {hovered ? (
        <button type="button" aria-label="Delete event" onClick={() => onDelete(event.id)} className="shrink-0">
          <Trash2 className="h-3 w-3" />
        </button>
      ) : null}
    </div>
  );
});

// The month's days, drawn again only for another month or another answer
// (not while the new-event dialog is typed in).
const MonthGrid = memo(function MonthGrid({ month, byDay, onDelete }: { month: Date; byDay: Map<string, CalendarEvent[]>; onDelete: (id: string) => void }) {
  const today = new Date();
  return (
    <div className="mb-6 overflow-hidden rounded-lg border border-surface-border bg-white">
      <div className="grid grid-cols-7 border-b border-surface-border bg-surface-secondary">
        {WEEKDAY_HEADINGS.map((d) => (
          <div key={d} className="px-2 py-2 text-center text-xs font-medium text-muted-foreground">
            {d}
          </div>
        ))}
      </div>
      <div className="grid grid-cols-7">
        {monthGridDays(month).map((day) => {
          const key = dayKey(day);
          const dayEvents = byDay.get(key) ?? NO_EVENTS;
          return (
            <div
              key={key}
              data-day={key}
              className={cn(
                'min-h-24 border-b border-r border-surface-border p-1',
                !isSameMonth(day, month) && 'opacity-40',
                isSameDay(day, today) && 'ring-2 ring-inset ring-brand-500',
              )}
            >
              <div className="mb-1 text-xs font-medium">{format(day, 'd')}</div>
              <div className="space-y-1">
                {dayEvents.slice(0, CHIPS_PER_DAY).map((event) => (
                  <EventChip key={event.id} event={event} onDelete={onDelete} />
                ))}
                {dayEvents.length > CHIPS_PER_DAY ? (
                  <div className="px-1 text-xs text-muted-foreground">{`+${dayEvents.length - CHIPS_PER_DAY} more`}</div>
                ) : null}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
});

export function CalendarPage() {
  const [month, setMonth] = useState(() => startOfMonth(new Date()));
  const range = monthRange(month);
  const answer = useEventList(range.start, range.end).data;
  const events = listOf(answer);
  const byDay = useMemo(() => eventsByDay(listOf(answer)), [answer]);
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(eventRecords, initialEvent, (f) => f.title !== '');
  const remove = useDeleteRecord(eventRecords);

  return (
    <div>
      <PageHeading title="Calendar">
        <AddButton label="Add Event" onClick={() => setOpen(true)} />
      </PageHeading>
      <div className="mb-4 flex items-center gap-2">
        <Button variant="outline" size="icon" aria-label="Previous month" onClick={() => setMonth((m) => subMonths(m, 1))}>
          <ChevronLeft className="h-4 w-4" />
        </Button>
        <h2 className="min-w-40 text-center text-lg font-semibold">{format(month, 'MMMM yyyy')}</h2>
        <Button variant="outline" size="icon" aria-label="Next month" onClick={() => setMonth((m) => addMonths(m, 1))}>
          <ChevronRight className="h-4 w-4" />
        </Button>
        <Button variant="outline" size="sm" onClick={() => setMonth(startOfMonth(new Date()))}>
          Today
        </Button>
      </div>
      <MonthGrid month={month} byDay={byDay} onDelete={remove} />
      <Card>
        <CardHeader>
          <CardTitle>Upcoming Events</CardTitle>
        </CardHeader>
        <CardContent>
          {events.length === 0 ? (
            <p className="text-sm text-muted-foreground">No events this month</p>
          ) : (
            <ul className="space-y-3">
              {events.slice(0, UPCOMING).map((event) => (
                <li key={event.id} className="flex items-start justify-between gap-4 text-sm">
                  <div className="min-w-0">
                    <p className="font-medium">{event.title}</p>
                    <p className="text-muted-foreground">{formatEventRange(event.start_time, event.end_time)}</p>
                  </div>
                  {event.location ? <span className="shrink-0 text-muted-foreground">{event.location}</span> : null}
                </li>
              ))}
            </ul>
          )}
        </CardContent>
      </Card>
      <Modal open={open} onOpenChange={setOpen} title="New Event">
        <form onSubmit={submit} className="space-y-4">
          <TextField id="event-title" label="Title *" value={form.title} onChange={(v) => set('title', v)} />
          <div className="grid grid-cols-2 gap-4">
            <TextField id="event-start" label="Start" type="datetime-local" value={form.start_time} onChange={(v) => set('start_time', v)} />
            <TextField id="event-end" label="End" type="datetime-local" value={form.end_time} onChange={(v) => set('end_time', v)} />
          </div>
          <TextField id="event-location" label="Location" value={form.location} onChange={(v) => set('location', optionalText(v))} />
          <TextAreaField id="event-description" label="Description" value={form.description} onChange={(v) => set('description', optionalText(v))} />
          <Button type="submit" className="w-full" disabled={creating}>
            Create Event
          </Button>
        </form>
      </Modal>
    </div>
  );
}
