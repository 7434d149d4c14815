import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { RowMenu } from './RowMenu';

afterEach(cleanup);

function rows(onDelete: (n: number) => void, onRow: () => void) {
  return render(
    <div onClick={onRow}>
      {[0, 1, 2].map((n) => (
        <RowMenu key={n} onDelete={() => onDelete(n)} />
      ))}
    </div>,
  );
}

describe('RowMenu', () => {
  it.each([
    ['a press', (button: HTMLElement) => fireEvent.pointerDown(button, { button: 0, pointerType: 'mouse' })],
    ['Enter', (button: HTMLElement) => fireEvent.keyDown(button, { key: 'Enter' })],
    ['Space', (button: HTMLElement) => fireEvent.keyDown(button, { key: ' ' })],
    ['Down', (button: HTMLElement) => fireEvent.keyDown(button, { key: 'ArrowDown' })],
  ])('opens the menu of the row pressed with %s and deletes that row only', async (_, press) => {
    const onDelete = vi.fn();
    const onRow = vi.fn();
    rows(onDelete, onRow);
    expect(screen.queryByRole('menu')).toBeNull();
    press(screen.getAllByRole('button', { name: 'Row actions' })[1]);
    const item = await screen.findByRole('menuitem', { name: /Delete/ });
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    fireEvent.click(item);
    expect(onDelete).toHaveBeenCalledTimes(1);
    expect(onDelete).toHaveBeenCalledWith(1);
    expect(onRow).not.toHaveBeenCalled();
  });

  it('leaves other keys, other buttons and clicks on the button to the row menu alone', () => {
    const onRow = vi.fn();
    rows(() => {}, onRow);
    const button = screen.getAllByRole('button', { name: 'Row actions' })[0];
    fireEvent.keyDown(button, { key: 'a' });
    fireEvent.pointerDown(button, { button: 2, pointerType: 'mouse' });
    fireEvent.click(button);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(onRow).not.toHaveBeenCalled();
  });
});
