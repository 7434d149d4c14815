// The one road into the back end. The desktop shell answers every message
// with a JSON envelope, so a command's error text reaches us unwrapped
// (a rejected reply would arrive as an Error object with a prefix instead).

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

function handler(): InvokeHandler {
  const h = window.webkit?.messageHandlers?.invoke;
  if (!h) throw 'Command channel unavailable';
  return h;
}

export function parseEnvelope(reply: unknown): unknown {
  if (typeof reply !== 'string') throw 'Malformed reply from back end';
  let envelope: Envelope;
  try {
    envelope = JSON.parse(reply) as Envelope;
  } catch {
    throw 'Malformed reply from back end';
  }
  if (envelope && envelope.ok === true) return envelope.value;
  if (envelope && envelope.ok === false) throw typeof envelope.error === 'string' ? envelope.error : String(envelope.error);
  throw 'Malformed reply from back end';
}

export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await handler().postMessage(JSON.stringify({ cmd, args }));
  return parseEnvelope(reply) as T;
}
