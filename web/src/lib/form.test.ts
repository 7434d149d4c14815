import { describe, expect, it } from 'vitest';
import { inputText, optionalNumber, optionalText } from './form';
import { groupDigits } from './format';

describe('form values', () => {
  it.each([
    ['', null],
    [' ', ' '],
    ['ann@example.com', 'ann@example.com'],
  ])('optional text %j is sent as %j', (typed, sent) => {
    expect(optionalText(typed)).toBe(sent);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['1234.5', 1234.5],
    ['-3', -3],
    ['0', 0],
    ['1e400', null],
    ['abc', null],
  ])('amount %j is sent as %j', (typed, sent) => {
    expect(optionalNumber(typed)).toBe(sent);
  });

  it.each([
    [null, ''],
    [undefined, ''],
    [0, '0'],
    ['x', 'x'],
  ])('input shows %j as %j', (value, shown) => {
    expect(inputText(value)).toBe(shown);
  });
});

describe('groupDigits', () => {
  it.each([
    [1234.5, (1234.5).toLocaleString()],
    [0, '0'],
    [null, ''],
    [Number.NaN, 'NaN'],
  ])('%j', (value, shown) => {
    expect(groupDigits(value)).toBe(shown);
  });
});
