// Stands in for the desktop shell's command channel in component tests.
export type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function installBridge(handler: Handler): BridgeCall[] {
  const calls: BridgeCall[] = [];
  window.webkit = {
    messageHandlers: {
      invoke: {
        postMessage: async (message: string) => {
          const { cmd, args } = JSON.parse(message) as BridgeCall;
          calls.push({ cmd, args });
          try {
            const value = await handler(cmd, args);
            return JSON.stringify({ ok: true, value: value === undefined ? null : value });
          } catch (error) {
            return JSON.stringify({ ok: false, error: String(error) });
          }
        },
      },
    },
  };
  return calls;
}

export function removeBridge(): void {
  delete window.webkit;
}
