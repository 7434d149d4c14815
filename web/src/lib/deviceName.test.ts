import { describe, expect, it } from 'vitest';
import { deviceNameFromUserAgent } from './deviceName';

describe('deviceNameFromUserAgent', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'Windows PC'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'Mac'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Linux PC'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'Desktop'],
    ['', 'Desktop'],
    // The tests run in order: "Win" beats "Mac" and "Linux" in the same text.
    ['Darwin Mac on Linux with Win', 'Windows PC'],
    ['Macintosh Linux', 'Mac'],
    // Matching is case-sensitive, as the words appear in real user agents.
    ['windows linux', 'Desktop'],
  ])('%j gives %s', (ua, expected) => {
    expect(deviceNameFromUserAgent(ua)).toBe(expected);
  });
});
