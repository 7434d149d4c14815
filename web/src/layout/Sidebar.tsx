import { Link, useLocation } from 'react-router';
import { Tooltip } from 'radix-ui';
import { LogOut, PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { useSessionStore } from '../stores/session';
import { useUiStore } from '../stores/ui';
import { logout } from '../lib/api/auth';
import { cn } from '../components/ui/cn';
import { BOTTOM_ENTRIES, RECORD_ENTRIES, isEntryActive, type NavEntry } from './navigation';

export async function signOut(): Promise<void> {
  const { sessionId, clearSession } = useSessionStore.getState();
  if (sessionId) {
    try {
      await logout(sessionId);
    } catch {
      // Signed out locally all the same.
    }
  }
  clearSession();
}

function EntryLink({ entry, active, collapsed }: { entry: NavEntry; active: boolean; collapsed: boolean }) {
  const Icon = entry.icon;
  return (
    <Link
      to={entry.to}
      aria-label={collapsed ? entry.label : undefined}
      className={cn(
        'flex items-center gap-3 rounded-md px-3 py-2 text-sm',
        active ? 'bg-sidebar-active text-sidebar-active-text' : 'text-sidebar-text hover:bg-sidebar-hover',
      )}
    >
      <Icon className="h-5 w-5 shrink-0" />
      {!collapsed && <span>{entry.label}</span>}
    </Link>
  );
}

export function Sidebar() {
  const { pathname } = useLocation();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);
  const displayName = useSessionStore((s) => s.user?.display_name ?? '');

  return (
    <aside
      className={cn('flex h-full shrink-0 flex-col bg-sidebar transition-[width] duration-200', collapsed ? 'w-16' : 'w-60')}
    >
      <div className="flex h-14 items-center justify-between px-3">
        {!collapsed && <span className="text-lg font-bold text-sidebar-active-text">Tovrell</span>}
        <button
          type="button"
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          onClick={toggleSidebar}
          className="rounded-md p-2 text-sidebar-text hover:bg-sidebar-hover"
        >
          {collapsed ? <PanelLeftOpen className="h-5 w-5" /> : <PanelLeftClose className="h-5 w-5" />}
        </button>
      </div>
      <nav className="flex-1 space-y-1 overflow-y-auto px-2">
        {RECORD_ENTRIES.map((entry) => {
          const link = <EntryLink entry={entry} active={isEntryActive(entry.to, pathname)} collapsed={collapsed} />;
          if (!collapsed) return <div key={entry.to}>{link}</div>;
          return (
            <Tooltip.Root key={entry.to} delayDuration={0}>
              <Tooltip.Trigger asChild>
                <div>{link}</div>
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content side="right" sideOffset={6} className="z-50 rounded bg-gray-900 px-2 py-1 text-xs text-white">
                  {entry.label}
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip.Root>
          );
        })}
      </nav>
      <div className="space-y-1 border-t border-sidebar-hover px-2 py-3">
        {BOTTOM_ENTRIES.map((entry) => (
          <EntryLink key={entry.to} entry={entry} active={isEntryActive(entry.to, pathname)} collapsed={collapsed} />
        ))}
        <div className="flex items-center justify-between gap-2 px-3 pt-2">
          {!collapsed && <span className="truncate text-sm text-sidebar-text">{displayName}</span>}
          <button
            type="button"
            aria-label="Sign out"
            onClick={() => void signOut()}
            className="rounded-md p-1.5 text-sidebar-text hover:bg-sidebar-hover"
          >
            <LogOut className="h-4 w-4" />
          </button>
        </div>
      </div>
    </aside>
  );
}
