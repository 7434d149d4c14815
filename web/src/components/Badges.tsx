import { Badge } from './ui/Badge';
import { findPriority, findStage } from '../lib/vocab';

// A stage outside the vocabulary shows its own value in a plain badge.
export function StageBadge({ stage }: { stage: string }) {
  const entry = findStage(stage);
  return <Badge className={entry ? entry.badge : 'border border-surface-border bg-white text-gray-700'}>{entry ? entry.label : stage}</Badge>;
}

export function PriorityBadge({ priority }: { priority: string }) {
  const entry = findPriority(priority);
  if (!entry) return null;
  return <Badge className={entry.badge}>{entry.label}</Badge>;
}
