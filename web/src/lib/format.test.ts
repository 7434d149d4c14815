import { describe, expect, it } from 'vitest';
import { groupDigits } from './format';

describe('groupDigits', () => {
  it.each([0, 7, 1234.5, -9876543.21, 1e21, 0.000123])('writes %s as toLocaleString does', (value) => {
    expect(groupDigits(value)).toBe(value.toLocaleString());
  });

  it.each([
    [null, ''],
    [undefined, ''],
    [Number.NaN, 'NaN'],
    [Number.POSITIVE_INFINITY, 'Infinity'],
    ['12', '12'],
  ])('shows %s as %j', (value, text) => {
    expect(groupDigits(value)).toBe(text);
  });
});
