import type { QueryClient } from '@tanstack/react-query';

export function refreshNames(client: QueryClient, names: readonly string[]): Promise<void> {
  return Promise.all(names.map((name) => client.invalidateQueries({ queryKey: [name] }))).then(() => undefined);
}
