import { useMutation, useQueryClient } from '@tanstack/react-query';
import { refreshNames } from './refresh';

// A record change: on success the named caches are refreshed. Failures are
// swallowed here; screens show them only as nothing happening.
export function useRecordMutation<A, R = unknown>(run: (args: A) => Promise<R>, names: readonly string[]) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: run,
    onSuccess: () => refreshNames(client, names),
  });
}
