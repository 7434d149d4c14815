import { describe, expect, it } from 'vitest';
import { pipelineLines } from './DashboardPage';
import { noteData } from '../lib/api/notes';

describe('pipelineLines', () => {
  it('shows the four open stages in order, with zeros for missing rows', () => {
    const lines = pipelineLines([
      { stage: 'won', count: 2, total_amount: 500 },
      { stage: 'meeting', count: 1, total_amount: 1234.5 },
      { stage: 'lost', count: 1, total_amount: null },
      { stage: 'lead', count: 3, total_amount: null },
    ]);
    expect(lines.map((l) => [l.label, l.count, l.total])).toEqual([
      ['Lead', 3, 0],
      ['Qualified', 0, 0],
      ['Meeting', 1, 1234.5],
      ['Proposal', 0, 0],
    ]);
  });
});

describe('noteData', () => {
  it.each([
    [{ title: 'T' }, { title: 'T', body: '' }],
    [{ title: 'T', body: null }, { title: 'T', body: '' }],
    [{ title: 'T', body: 'text' }, { title: 'T', body: 'text' }],
  ])('%j is sent as %j', (form, sent) => {
    expect(noteData(form)).toEqual(sent);
  });
});
