export interface VocabEntry {
  value: string;
  label: string;
  badge: string;
}

export const DEAL_STAGES: VocabEntry[] = [
  { value: 'lead', label: 'Lead', badge: 'bg-gray-100 text-gray-800' },
  { value: 'qualified', label: 'Qualified', badge: 'bg-blue-100 text-blue-800' },
  { value: 'meeting', label: 'Meeting', badge: 'bg-yellow-100 text-yellow-800' },
  { value: 'proposal', label: 'Proposal', badge: 'bg-purple-100 text-purple-800' },
  { value: 'won', label: 'Won', badge: 'bg-green-100 text-green-800' },
  { value: 'lost', label: 'Lost', badge: 'bg-red-100 text-red-800' },
];

export const OPEN_STAGES = ['lead', 'qualified', 'meeting', 'proposal'];

export const TASK_STATUSES: { value: string; label: string }[] = [
  { value: 'todo', label: 'To Do' },
  { value: 'in_progress', label: 'In Progress' },
  { value: 'done', label: 'Done' },
];

export const TASK_PRIORITIES: VocabEntry[] = [
  { value: 'low', label: 'Low', badge: 'bg-gray-100 text-gray-600' },
  { value: 'medium', label: 'Medium', badge: 'bg-blue-100 text-blue-600' },
  { value: 'high', label: 'High', badge: 'bg-orange-100 text-orange-600' },
  { value: 'urgent', label: 'Urgent', badge: 'bg-red-100 text-red-600' },
];

const ACTIVITY_LABELS: Record<string, string> = {
  created: 'Created',
  updated: 'Updated',
  deleted: 'Deleted',
  stage_changed: 'Stage changed',
  completed: 'Completed',
  linked: 'Linked',
  unlinked: 'Unlinked',
};

export function activityLabel(action: string): string {
  return Object.prototype.hasOwnProperty.call(ACTIVITY_LABELS, action) ? ACTIVITY_LABELS[action] : action;
}

export function findStage(value: string): VocabEntry | undefined {
  return DEAL_STAGES.find((s) => s.value === value);
}

export function findPriority(value: string): VocabEntry | undefined {
  return TASK_PRIORITIES.find((p) => p.value === value);
}
