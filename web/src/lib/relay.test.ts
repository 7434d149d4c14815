import { describe, expect, it, vi } from 'vitest';
import { failureText, relayLoginUrl, verifyRelayAccount } from './relay';

describe('relayLoginUrl', () => {
  it.each([
    ['https://relay.example.com', 'https://relay.example.com/devices/login'],
    ['https://relay.example.com/', 'https://relay.example.com/devices/login'],
    ['https://relay.example.com/base/', 'https://relay.example.com/base/devices/login'],
    ['http://127.0.0.1:8765', 'http://127.0.0.1:8765/devices/login'],
    ['http://127.8.9.10:1', 'http://127.8.9.10:1/devices/login'],
    ['http://localhost:3000', 'http://localhost:3000/devices/login'],
    ['http://LOCALHOST:3000', 'http://LOCALHOST:3000/devices/login'],
    ['http://[::1]:8765', 'http://[::1]:8765/devices/login'],
  ])('allows %s', (base, expected) => {
    expect(relayLoginUrl(base)).toBe(expected);
  });

  it.each([
    'http://relay.example.com',
    'http://128.0.0.1',
    'http://127.0.0.1.evil.com',
    'http://localhost.evil.com',
    'http://10.0.0.1:8765',
    'ftp://127.0.0.1',
    'file:///etc/passwd',
    'https://user:secret@relay.example.com',
    'relay.example.com',
    '',
  ])('refuses %s', (base) => {
    expect(relayLoginUrl(base)).toBeNull();
  });
});

describe('verifyRelayAccount', () => {
  const call = async (status: number) => {
    const fetchImpl = vi.fn(async () => ({ status }));
    let failure: unknown = null;
    try {
      await verifyRelayAccount('http://127.0.0.1:8765/', 'ann', 'pw"1', fetchImpl);
    } catch (e) {
      failure = e;
    }
    return { fetchImpl, failure };
  };

  it.each([
    [200, null],
    [204, null],
    [401, 'Error: Invalid username or password'],
    [500, 'Error: Server error: 500'],
    [302, 'Error: Server error: 302'],
    [403, 'Error: Server error: 403'],
  ])('status %i', async (status, expected) => {
    const { failure } = await call(status);
    expect(failure === null ? null : failureText(failure)).toBe(expected);
  });

  it('posts the credentials as JSON without cookies and without following redirects', async () => {
    const { fetchImpl } = await call(200);
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    const [url, init] = fetchImpl.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:8765/devices/login');
    expect(init.method).toBe('POST');
    expect(init.credentials).toBe('omit');
    expect(init.redirect).toBe('error');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(String(init.body))).toEqual({ username: 'ann', password: 'pw"1' });
  });

  it('never sends credentials to a refused address', async () => {
    const fetchImpl = vi.fn(async () => ({ status: 200 }));
    await expect(verifyRelayAccount('http://relay.example.com', 'a', 'b', fetchImpl)).rejects.toThrow(/https/);
    expect(fetchImpl).not.toHaveBeenCalled();
  });

  it('passes a network failure through in the web view wording', async () => {
    const fetchImpl = vi.fn(async () => {
      throw new TypeError('Load failed');
    });
    const failure = await verifyRelayAccount('http://127.0.0.1:1', 'a', 'b', fetchImpl).catch((e) => e);
    expect(failureText(failure)).toBe('TypeError: Load failed');
  });
});

describe('failureText', () => {
  it('keeps a back-end error text exactly', () => {
    expect(failureText('Username already taken')).toBe('Username already taken');
  });
});
