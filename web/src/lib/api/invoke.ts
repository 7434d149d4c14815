// The one road into the back end. The desktop shell answers every message
// with a JSON envelope, so a command's error text reaches us unwrapped
// (a rejected reply would arrive as an Error object with a prefix instead).
// Screens call the typed functions of the per-kind modules, never this.

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

interface InvokeHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { invoke?: InvokeHandler } };
    __TOVRELL__?: { relayBaseUrl?: string };
  }
}

// A refusal by the back end or by the channel to it. The message is the back
// end's own text, which screens show as it is.
export class CommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CommandError';
  }
}

const MALFORMED = 'Malformed reply from back end';

function handler(): InvokeHandler {
  const h = window.webkit?.messageHandlers?.invoke;
  if (!h) throw new CommandError('Command channel unavailable');
  return h;
}

export function parseEnvelope(reply: unknown): unknown {
  if (typeof reply !== 'string') throw new CommandError(MALFORMED);
  let envelope: Envelope;
  try {
    envelope = JSON.parse(reply) as Envelope;
  } catch {
    throw new CommandError(MALFORMED);
  }
  if (envelope && envelope.ok === true) return envelope.value;
  if (envelope && envelope.ok === false) {
    throw new CommandError(typeof envelope.error === 'string' ? envelope.error : String(envelope.error));
  }
  throw new CommandError(MALFORMED);
}

export async function invoke(cmd: string, args: object = {}): Promise<unknown> {
  const reply = await handler().postMessage(JSON.stringify({ cmd, args }));
  return parseEnvelope(reply);
}
