// The one line over a list cut at its read limit; nothing while the list is whole.
export function LimitNote({ text }: { text: string | null }) {
  return text ? <p className="mb-3 text-sm text-muted-foreground">{text}</p> : null;
}
