// Stage changes store {"from": old, "to": new}; anything else adds nothing.
export function activityDetailsText(details: unknown): string {
  if (typeof details !== 'string' || details === '') return '';
  let parsed: unknown;
  try {
    parsed = JSON.parse(details);
  } catch {
    return '';
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return '';
  const { from, to } = parsed as Record<string, unknown>;
  if (typeof from !== 'string' || typeof to !== 'string' || from === '' || to === '') return '';
  return ` from ${from} to ${to}`;
}
