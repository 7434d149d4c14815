import { describe, expect, it } from 'vitest';
import { activityDetailsText } from './activityDetails';

describe('activityDetailsText', () => {
  it.each([
    ['{"from":"lead","to":"won"}', ' from lead to won'],
    ['{"to":"won","from":"lead","extra":1}', ' from lead to won'],
    ['{"from":"lead"}', ''],
    ['{"from":"","to":"won"}', ''],
    ['{"from":"lead","to":""}', ''],
    ['{"from":1,"to":2}', ''],
    ['{"from":{"a":1},"to":"won"}', ''],
    ['{"from":null,"to":"won"}', ''],
    ['["lead","won"]', ''],
    ['"from lead to won"', ''],
    ['null', ''],
    ['not json', ''],
    ['', ''],
    [null, ''],
    ['{"from":"<b>x</b>","to":"y"}', ' from <b>x</b> to y'],
  ])('%j gives %j', (details, expected) => {
    expect(activityDetailsText(details)).toBe(expected);
  });
});
