import { memo, useCallback, useState } from 'react';
import { Circle, CircleCheck } from 'lucide-react';
import { listOf, useTaskList } from '../lib/queries';
import { partialListText } from '../lib/listCounts';
import { useRecordMutation } from '../lib/mutations';
import { taskRecords } from '../lib/recordKinds';
import { useCreateDialog, useDeleteRecord } from '../lib/recordScreens';
import { currentUserId } from '../stores/session';
import { inputText, optionalText } from '../lib/form';
import { TASK_PRIORITIES, TASK_STATUSES } from '../lib/vocab';
import { completeTask, type Task, type TaskInput } from '../lib/api/tasks';
import { useRowWindow } from '../lib/rowWindow';
import { AddButton, PageHeading } from '../components/PageHeading';
import { WindowedRows } from '../components/WindowedRows';
import { LimitNote } from '../components/LimitNote';
import { DeleteIconButton } from '../components/DeleteIconButton';
import { PriorityBadge } from '../components/Badges';
import { TextAreaField, TextField } from '../components/FormField';
import { Modal } from '../components/ui/Dialog';
import { Button } from '../components/ui/Button';
import { Label } from '../components/ui/Input';
import { Select } from '../components/ui/Select';
import { Tabs } from '../components/ui/Tabs';
import { cn } from '../components/ui/cn';

const initialTask = (): TaskInput => ({ title: '', priority: 'medium', status: 'todo' });

const TABS = [{ value: 'all', label: 'All' }, ...TASK_STATUSES];

// A row with title and badge line; rows are measured once drawn.
const TASK_HEIGHT = 70;
const TASK_GAP = 8;
const OVERSCAN = 4;

interface TaskRowProps {
  task: Task;
  onComplete: (id: string) => void;
  onDelete: (id: string) => void;
}

const TaskRow = memo(function TaskRow({ task, onComplete, onDelete }: TaskRowProps) {
  const done = task.status === 'done';
  return (
    <div className="flex items-center gap-3 rounded-lg border border-surface-border bg-white p-3">
      <button
        type="button"
        aria-label={done ? 'Completed' : 'Complete task'}
        onClick={() => {
          if (!done) onComplete(task.id);
        }}
        className="group shrink-0"
      >
        {done ? (
          <CircleCheck className="h-5 w-5 text-green-500" />
        ) : (
          <Circle className="h-5 w-5 text-muted-foreground group-hover:text-brand-500" />
        )}
      </button>
      <div className="min-w-0 flex-1">
        <p className={cn('text-sm', done ? 'text-muted-foreground line-through' : 'font-medium')}>{task.title}</p>
        <div className="mt-1 flex items-center gap-2 text-xs text-muted-foreground">
          <PriorityBadge priority={task.priority} />
          {task.due_date ? <span>{`Due ${task.due_date}`}</span> : null}
        </div>
      </div>
      <DeleteIconButton label="Delete task" onClick={() => onDelete(task.id)} />
    </div>
  );
});

function TaskList({ status }: { status: string | null }) {
  const tasks = listOf(useTaskList(status).data);
  const complete = useRecordMutation((id: string) => completeTask(id, currentUserId()), taskRecords.refresh).mutate;
  const remove = useDeleteRecord(taskRecords);
  const getItemKey = useCallback((index: number) => tasks[index].id, [tasks]);
  const view = useRowWindow<HTMLDivElement>({ count: tasks.length, estimateSize: TASK_HEIGHT, overscan: OVERSCAN, gap: TASK_GAP, getItemKey });

  if (tasks.length === 0) return <p className="py-8 text-center text-sm text-muted-foreground">No tasks</p>;

  const note = <LimitNote text={partialListText(tasks, 'tasks')} />;
  if (!view.windowed) {
    return (
      <>
        {note}
        <div ref={view.listRef} className="space-y-2">
          {tasks.map((task) => (
            <TaskRow key={task.id} task={task} onComplete={complete} onDelete={remove} />
          ))}
        </div>
      </>
    );
  }
  return (
    <>
      {note}
      <WindowedRows view={view} renderRow={(index) => <TaskRow task={tasks[index]} onComplete={complete} onDelete={remove} />} />
    </>
  );
}

export function TasksPage() {
  const [tab, setTab] = useState('all');
  const { open, setOpen, form, set, submit, creating } = useCreateDialog(taskRecords, initialTask, (f) => f.title !== '');

  return (
    <div>
      <PageHeading title="Tasks">
        <AddButton label="Add Task" onClick={() => setOpen(true)} />
      </PageHeading>
      <Tabs
        value={tab}
        onValueChange={setTab}
        items={TABS.map((t) => ({
          value: t.value,
          label: t.label,
          content: <TaskList status={t.value === 'all' ? null : t.value} />,
        }))}
      />
      <Modal open={open} onOpenChange={setOpen} title="New Task">
        <form onSubmit={submit} className="space-y-4">
          <TextField id="task-title" label="Title *" value={form.title} onChange={(v) => set('title', v)} />
          <TextAreaField id="task-description" label="Description" value={form.description} onChange={(v) => set('description', optionalText(v))} />
          <div className="grid grid-cols-2 gap-4">
            <div>
              <Label htmlFor="task-priority">Priority</Label>
              <Select
                id="task-priority"
                value={inputText(form.priority)}
                onValueChange={(v) => set('priority', v)}
                options={TASK_PRIORITIES.map((p) => ({ value: p.value, label: p.label }))}
              />
            </div>
            <TextField id="task-due-date" label="Due Date" type="date" value={form.due_date} onChange={(v) => set('due_date', optionalText(v))} />
          </div>
          <Button type="submit" className="w-full" disabled={creating}>
            Create Task
          </Button>
        </form>
      </Modal>
    </div>
  );
}
