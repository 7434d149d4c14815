// Lists come back at most LIST_LIMIT rows long; a list at that length may hold
// more, so its figures say so rather than stop at the limit.
import { LIST_LIMIT } from './queries';
import { groupDigits } from './format';
import type { PipelineStage } from './api/deals';

export function atCap(list: readonly unknown[]): boolean {
  return list.length >= LIST_LIMIT;
}

// A count taken from `list`: "500+" (or "312+" for a part of it) once the list is at its cap.
export function countText(list: readonly unknown[], count: number = list.length): string {
  return atCap(list) ? `${count}+` : String(count);
}

// The line over a deal board or table whose list holds fewer deals than the
// pipeline summary counts; null while the list is whole. A table sorted by a
// column shows the first deals in that order rather than the newest.
export function partialDealsText(shown: readonly unknown[], summary: readonly PipelineStage[], sorted = false): string | null {
  if (!atCap(shown)) return null;
  const total = summary.reduce((sum, row) => sum + (typeof row.count === 'number' ? row.count : 0), 0);
  if (total <= shown.length) return null;
  const counts = `${groupDigits(shown.length)} of ${groupDigits(total)} deals`;
  return sorted ? `Showing the first ${counts} in this order` : `Showing the newest ${counts}`;
}

// The line over a list cut at its limit: "Showing the first 500 contacts", with
// the way to reach the others where the screen has one.
export function partialListText(shown: readonly unknown[], noun: string, { order = 'first', hint }: { order?: string; hint?: string } = {}): string | null {
  if (!atCap(shown)) return null;
  return `Showing the ${order} ${groupDigits(shown.length)} ${noun}${hint ? `; ${hint}` : ''}`;
}
