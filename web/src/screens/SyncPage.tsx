import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  CircleCheck,
  Cloud,
  Hand,
  LoaderCircle,
  RefreshCw,
  Shield,
  Smartphone,
  Timer,
  TriangleAlert,
} from 'lucide-react';
import { keys, REFRESH_AFTER } from '../lib/keys';
import { refreshNames } from '../lib/refresh';
import { relayBaseUrl } from '../lib/relay';
import { listOf } from '../lib/queries';
import { getDeviceInfo } from '../lib/api/device';
import {
  getUnsyncedOps,
  syncForceResync,
  syncGetMode,
  syncNow as runSync,
  syncRefreshDevices,
  syncSetMode,
  type SyncMode,
  type SyncResult,
} from '../lib/api/sync';
import { useSyncStatus } from '../layout/SyncIndicator';
import { Card, CardContent, CardHeader, CardTitle } from '../components/ui/Card';
import { Button } from '../components/ui/Button';
import { Badge } from '../components/ui/Badge';
import { cn } from '../components/ui/cn';

export const UNSYNCED_POLL_MS = 5_000;
const UNSYNCED_LIMIT = 10;

export function SyncPage() {
  const client = useQueryClient();
  const { data: status } = useSyncStatus();
  const { data: opsData } = useQuery({
    queryKey: keys.unsyncedOps(UNSYNCED_LIMIT),
    queryFn: () => getUnsyncedOps(UNSYNCED_LIMIT),
    refetchInterval: UNSYNCED_POLL_MS,
  });
  const { data: mode } = useQuery({ queryKey: keys.syncMode(), queryFn: syncGetMode });
  const { data: device } = useQuery({
    queryKey: keys.deviceInfo(),
    queryFn: getDeviceInfo,
    staleTime: Infinity,
  });

  const [syncing, setSyncing] = useState(false);
  const [result, setResult] = useState<SyncResult | null>(null);
  const [changingMode, setChangingMode] = useState(false);
  const [resyncing, setResyncing] = useState(false);
  const [refreshingDevices, setRefreshingDevices] = useState(false);

  const registered = status?.registered === true;
  const pending = Number(status?.pending_outbound) || 0;
  const ops = listOf(opsData);
  const otherDevices = Array.isArray(status?.other_devices) ? status.other_devices : [];
  const manual = mode === 'manual';

  const syncNow = async () => {
    setSyncing(true);
    setResult(null);
    try {
      const r = await runSync();
      setResult(r);
      void refreshNames(client, REFRESH_AFTER.sync);
    } catch {
      // The result box stays hidden.
    } finally {
      setSyncing(false);
    }
  };

  const setMode = async (next: SyncMode) => {
    setChangingMode(true);
    try {
      await syncSetMode(next);
      await refreshNames(client, REFRESH_AFTER.mode);
    } catch {
      // Nothing shown.
    } finally {
      setChangingMode(false);
    }
  };

  const resyncAll = async () => {
    setResyncing(true);
    let requeued = false;
    try {
      await syncForceResync();
      requeued = true;
      void refreshNames(client, REFRESH_AFTER.resync);
    } catch {
      // No sync after a failed re-queue.
    } finally {
      setResyncing(false);
    }
    if (requeued) await syncNow();
  };

  const refreshDevices = async () => {
    setRefreshingDevices(true);
    try {
      await syncRefreshDevices();
      await refreshNames(client, REFRESH_AFTER.devices);
    } catch {
      // Nothing shown.
    } finally {
      setRefreshingDevices(false);
    }
  };

  const errors = Array.isArray(result?.errors) ? result.errors : [];

  return (
    <div className="max-w-3xl space-y-6">
      <div>
        <h1 className="text-2xl font-bold">Sync &amp; Encryption</h1>
        <p className="text-sm text-muted-foreground">Changes travel between your devices through your relay.</p>
      </div>

      <Card>
        <CardHeader>
          <CardTitle>
            <RefreshCw className="h-5 w-5" />
            Sync
          </CardTitle>
          <p className="text-sm text-muted-foreground">Push your changes and pull updates from other devices.</p>
        </CardHeader>
        <CardContent className="space-y-4">
          <Button className="h-12 w-full" disabled={syncing || !registered} onClick={() => void syncNow()}>
            {syncing ? (
              <>
                <LoaderCircle className="h-4 w-4 animate-spin" />
                Syncing...
              </>
            ) : (
              <>
                <RefreshCw className="h-4 w-4" />
                Sync Now
                {pending > 0 ? <Badge className="ml-2 bg-gray-200 text-gray-800">{`${pending} pending`}</Badge> : null}
              </>
            )}
          </Button>

          {result ? (
            <div className="rounded-md border border-surface-border p-3 text-sm" data-testid="sync-result">
              <div className="flex items-center justify-between gap-2">
                <span className="flex items-center gap-2">
                  {errors.length === 0 ? (
                    <CircleCheck className="h-4 w-4 text-green-500" />
                  ) : (
                    <TriangleAlert className="h-4 w-4 text-yellow-500" />
                  )}
                  {`Pushed ${result.pushed}, pulled ${result.pulled}`}
                </span>
                <span className="text-xs text-muted-foreground">{result.timestamp}</span>
              </div>
              {errors.map((error, i) => (
                <p key={i} className="mt-1 text-destructive">
                  {error}
                </p>
              ))}
            </div>
          ) : null}

          <div className="flex items-center justify-between gap-4 rounded-md border border-surface-border p-3">
            <div>
              <p className="text-sm font-medium">Sync Mode</p>
              <p className="text-xs text-muted-foreground">
                {manual
                  ? 'Manual — sync only when you press the button (saves bandwidth)'
                  : 'Auto — syncs every 5 minutes in the background'}
              </p>
            </div>
            <div className="flex gap-2">
              <Button size="sm" variant={manual ? 'default' : 'outline'} disabled={changingMode} onClick={() => void setMode('manual')}>
                <Hand className="h-3 w-3" />
                Manual
              </Button>
              <Button size="sm" variant={manual ? 'outline' : 'default'} disabled={changingMode} onClick={() => void setMode('auto')}>
                <Timer className="h-3 w-3" />
                Auto
              </Button>
            </div>
          </div>

          <div className="flex items-center justify-between gap-4 rounded-md border border-surface-border p-3">
            <div>
              <p className="text-sm font-medium">Force Full Re-sync</p>
              <p className="text-xs text-muted-foreground">Re-queue all local data to be pushed to other devices</p>
            </div>
            <Button size="sm" variant="outline" disabled={resyncing || syncing} onClick={() => void resyncAll()}>
              {resyncing ? <LoaderCircle className="h-3 w-3 animate-spin" /> : <RefreshCw className="h-3 w-3" />}
              Re-sync All
            </Button>
          </div>

          {!registered ? (
            <p className="text-center text-sm text-muted-foreground">
              Sign out and sign back in to activate sync with the relay server.
            </p>
          ) : null}
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>
            <Shield className="h-5 w-5" />
            Device Identity
          </CardTitle>
        </CardHeader>
        <CardContent>
          {device ? (
            <div className="grid grid-cols-2 gap-4 text-sm">
              <div>
                <p className="text-muted-foreground">Device Name</p>
                <p>{device.device_name}</p>
              </div>
              <div>
                <p className="text-muted-foreground">Device ID</p>
                <p className="break-all font-mono text-xs">{device.device_id}</p>
              </div>
              <div className="col-span-2 min-w-0">
                <p className="text-muted-foreground">Public Key</p>
                <p className="truncate font-mono text-xs">{device.identity_public_key}</p>
              </div>
            </div>
          ) : (
            <p className="flex items-center gap-2 text-sm text-muted-foreground">
              <Smartphone className="h-4 w-4" />
              Device not initialized
            </p>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <div className="flex items-center justify-between">
            <CardTitle>
              <Smartphone className="h-5 w-5" />
              Devices
            </CardTitle>
            <Button
              size="icon"
              variant="outline"
              aria-label="Refresh devices"
              disabled={refreshingDevices || !registered}
              onClick={() => void refreshDevices()}
            >
              {refreshingDevices ? <LoaderCircle className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
            </Button>
          </div>
          <p className="text-sm text-muted-foreground">All devices connected to your account.</p>
        </CardHeader>
        <CardContent>
          {otherDevices.length > 0 ? (
            <div className="space-y-2">
              {otherDevices.map((d, i) => (
                <div key={`${d.device_id}:${i}`} className="flex items-center justify-between gap-4 rounded-md border border-surface-border p-3">
                  <div className="flex min-w-0 items-center gap-3">
                    <Smartphone className="h-4 w-4 shrink-0 text-muted-foreground" />
                    <div className="min-w-0">
                      <p className="flex items-center gap-2 text-sm font-medium">
                        {d.device_name}
                        {status && d.device_id === status.device_id ? (
                          <Badge className="border border-surface-border text-gray-700">This device</Badge>
                        ) : null}
                      </p>
                      <p className="font-mono text-xs text-muted-foreground">{`${String(d.device_id ?? '').slice(0, 12)}...`}</p>
                    </div>
                  </div>
                  <span className="shrink-0 text-xs text-muted-foreground">{`Last seen: ${d.last_seen ?? ''}`}</span>
                </div>
              ))}
            </div>
          ) : (
            <p className="text-sm text-muted-foreground">
              {registered
                ? 'No other devices found. Sign in on another device with the same account.'
                : 'Connect to relay to see devices.'}
            </p>
          )}
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>
            <Cloud className="h-5 w-5" />
            Relay Server
          </CardTitle>
        </CardHeader>
        <CardContent className="flex items-center justify-between gap-4">
          <span className="font-mono text-sm text-muted-foreground">{relayBaseUrl()}</span>
          <Badge
            className={cn('border', registered ? 'border-green-300 text-green-700' : 'border-surface-border text-muted-foreground')}
          >
            {registered ? 'Connected' : 'Not connected'}
          </Badge>
        </CardContent>
      </Card>

      {ops.length > 0 ? (
        <Card>
          <CardHeader>
            <CardTitle>Pending Sync Operations</CardTitle>
          </CardHeader>
          <CardContent className="space-y-1">
            {ops.map((op) => (
              <div key={op.sequence_id} className="flex items-center gap-2 font-mono text-xs text-muted-foreground">
                <span>{op.sequence_id}</span>
                <Badge className="border border-surface-border">{op.op_type}</Badge>
                <span>{`${op.entity_type}/${String(op.entity_id ?? '').slice(0, 8)}`}</span>
                <span className="ml-auto">{op.timestamp}</span>
              </div>
            ))}
          </CardContent>
        </Card>
      ) : null}
    </div>
  );
}
