import { deviceNameFromUserAgent } from './deviceName';
import type { AuthSession } from './api/auth';
import { initializeDevice } from './api/device';
import { syncNow, syncRegisterDevice, syncSetCredentials } from './api/sync';
import type { SessionUser } from '../stores/session';

export function sessionUser(reply: AuthSession): SessionUser {
  return { id: reply.user_id, username: reply.user.username, display_name: reply.user.display_name };
}

// Gives this device an identity and registers it with the relay under the
// same credentials as the local account, then runs a first sync.
export async function setUpDevice(userId: string, username: string, password: string): Promise<void> {
  const deviceName = deviceNameFromUserAgent(navigator.userAgent);
  try {
    await initializeDevice(deviceName, userId);
  } catch {
    // A device that already has an identity keeps it.
  }
  await syncSetCredentials(username, password);
  await syncRegisterDevice(username, password, deviceName);
  await syncNow();
}
