// The page's own check of an existing relay account. Same transport rule as
// the back end's relay client: https only, except plain http on loopback.
import { CommandError } from './api/invoke';

const DEFAULT_RELAY_URL = 'http://127.0.0.1:8765';

export function relayBaseUrl(): string {
  const configured = typeof window !== 'undefined' ? window.__TOVRELL__?.relayBaseUrl : undefined;
  return typeof configured === 'string' && configured !== '' ? configured : DEFAULT_RELAY_URL;
}

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  if (host === 'localhost' || host === '[::1]') return true;
  const octets = host.split('.');
  return (
    octets.length === 4 &&
    octets[0] === '127' &&
    octets.every((o) => /^\d{1,3}$/.test(o) && Number(o) <= 255)
  );
}

// Returns the login address for the base URL, or null when the base URL is
// not one the page may talk to.
export function relayLoginUrl(base: string): string | null {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return null;
  }
  if (url.username !== '' || url.password !== '') return null;
  const secure = url.protocol === 'https:';
  const loopbackHttp = url.protocol === 'http:' && isLoopbackHost(url.hostname);
  if (!secure && !loopbackHttp) return null;
  return base.replace(/\/+$/, '') + '/devices/login';
}

export type FetchLike = (input: string, init: RequestInit) => Promise<{ status: number }>;

// Resolves when the relay accepts the credentials; rejects with an Error whose
// message the set-up screen shows, or with the network failure as it came.
export async function verifyRelayAccount(
  base: string,
  username: string,
  password: string,
  fetchImpl: FetchLike = (input, init) => fetch(input, init),
): Promise<void> {
  const loginUrl = relayLoginUrl(base);
  if (loginUrl === null) throw new Error(`Relay address must use https: ${base}`);
  const response = await fetchImpl(loginUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
    credentials: 'omit',
    redirect: 'error',
    cache: 'no-store',
  });
  if (response.status === 401) throw new Error('Invalid username or password');
  if (response.status < 200 || response.status > 299) throw new Error(`Server error: ${response.status}`);
}

// The text form of a failure: a back-end error text as given, anything the
// page raised as "Error: message", a network failure as the web view words it.
export function failureText(failure: unknown): string {
  if (failure instanceof CommandError) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}
