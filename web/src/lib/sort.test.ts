import { describe, expect, it } from 'vitest';
import { compareCells, sortRows } from './sort';

describe('compareCells', () => {
  it.each([
    [200, 1000, -1],
    [1000, 200, 1],
    [-5, 3, -1],
    [1.5, 1.5, 0],
    ['apple', 'Banana', -1],
    ['b', 'a', 1],
    [null, 'a', -1],
    ['', 0, -1],
    [undefined, null, 0],
    ['a', null, 1],
    [null, 5, -1],
  ])('%j vs %j', (a, b, sign) => {
    expect(Math.sign(compareCells(a, b))).toBe(sign);
  });
});

describe('sortRows', () => {
  const rows = [
    { id: 'a', amount: 1000, city: 'Oslo' },
    { id: 'b', amount: 200, city: null },
    { id: 'c', amount: null, city: 'Bergen' },
    { id: 'd', amount: 30, city: 'Oslo' },
  ];
  const ids = (r: typeof rows) => r.map((x) => x.id).join('');

  it.each([
    ['amount', 'asc', 'cdba'],
    ['amount', 'desc', 'abdc'],
    ['city', 'asc', 'bcad'],
    ['city', 'desc', 'adcb'],
  ] as const)('by %s %s', (key, dir, expected) => {
    expect(ids(sortRows(rows, key, dir))).toBe(expected);
  });

  it('keeps the given order without a sort column and does not touch the input', () => {
    const copy = [...rows];
    expect(ids(sortRows(rows, null, 'asc'))).toBe('abcd');
    sortRows(rows, 'amount', 'asc');
    expect(rows).toEqual(copy);
  });
});
