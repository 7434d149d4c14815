import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommandError, invoke, parseEnvelope } from './invoke';

describe('parseEnvelope', () => {
  it.each([
    ['{"ok":true,"value":[1,2]}', [1, 2]],
    ['{"ok":true,"value":null}', null],
    ['{"ok":true,"value":"text"}', 'text'],
  ])('%s resolves', (reply, value) => {
    expect(parseEnvelope(reply)).toEqual(value);
  });

  it.each([
    ['{"ok":false,"error":"Username already taken"}', 'Username already taken'],
    ['{"ok":false,"error":"Command nope not found"}', 'Command nope not found'],
    ['not json', 'Malformed reply from back end'],
    ['{"value":1}', 'Malformed reply from back end'],
    [42, 'Malformed reply from back end'],
  ])('%j rejects with an Error carrying the plain text', (reply, error) => {
    let thrown: unknown;
    try {
      parseEnvelope(reply);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(CommandError);
    expect(thrown).toBeInstanceOf(Error);
    expect((thrown as Error).message).toBe(error);
  });
});

describe('invoke', () => {
  afterEach(() => {
    delete window.webkit;
  });

  it('posts the command as one JSON string and unwraps the reply', async () => {
    const postMessage = vi.fn(async () => '{"ok":true,"value":{"id":"x"}}');
    window.webkit = { messageHandlers: { invoke: { postMessage } } };
    await expect(invoke('get_contact', { id: 'x' })).resolves.toEqual({ id: 'x' });
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"get_contact","args":{"id":"x"}}');
  });

  it('rejects with an Error whose message is the back end text itself', async () => {
    window.webkit = { messageHandlers: { invoke: { postMessage: async () => '{"ok":false,"error":"Invalid password"}' } } };
    await expect(invoke('login', {})).rejects.toThrow(new CommandError('Invalid password'));
  });

  it('rejects with an Error when the shell offers no command channel', async () => {
    await expect(invoke('login', {})).rejects.toThrow(new CommandError('Command channel unavailable'));
  });
});
