import { invoke } from './invoke';
import { deviceNameFromUserAgent } from './deviceName';
import type { AuthSession } from './types';
import type { SessionUser } from '../stores/session';

export function sessionUser(reply: AuthSession): SessionUser {
  return { id: reply.user_id, username: reply.user.username, display_name: reply.user.display_name };
}

// Gives this device an identity and registers it with the relay under the
// same credentials as the local account, then runs a first sync.
export async function setUpDevice(userId: string, username: string, password: string): Promise<void> {
  const deviceName = deviceNameFromUserAgent(navigator.userAgent);
  try {
    await invoke('initialize_device', { deviceName, userId });
  } catch {
    // A device that already has an identity keeps it.
  }
  await invoke('sync_set_credentials', { username, password });
  await invoke('sync_register_device', { username, password, deviceName });
  await invoke('sync_now', {});
}
