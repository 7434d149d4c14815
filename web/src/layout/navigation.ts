import {
  Building2,
  Calendar,
  Handshake,
  LayoutDashboard,
  RefreshCw,
  Settings,
  SquareCheckBig,
  StickyNote,
  Users,
  type LucideIcon,
} from 'lucide-react';

export interface NavEntry {
  label: string;
  to: string;
  icon: LucideIcon;
}

export const RECORD_ENTRIES: NavEntry[] = [
  { label: 'Dashboard', to: '/', icon: LayoutDashboard },
  { label: 'Contacts', to: '/contacts', icon: Users },
  { label: 'Companies', to: '/companies', icon: Building2 },
  { label: 'Deals', to: '/deals', icon: Handshake },
  { label: 'Tasks', to: '/tasks', icon: SquareCheckBig },
  { label: 'Notes', to: '/notes', icon: StickyNote },
  { label: 'Calendar', to: '/calendar', icon: Calendar },
];

export const BOTTOM_ENTRIES: NavEntry[] = [
  { label: 'Sync', to: '/settings/sync', icon: RefreshCw },
  { label: 'Settings', to: '/settings', icon: Settings },
];

// An entry is highlighted on its address and beneath it, ignoring case;
// the dashboard only on "/" itself.
export function isEntryActive(entryPath: string, currentPath: string): boolean {
  if (entryPath === '/') return currentPath === '/';
  const entry = entryPath.toLowerCase();
  const current = currentPath.toLowerCase();
  return current === entry || current.startsWith(entry + '/');
}

const SEARCH_TARGETS: Record<string, { base: string; icon: LucideIcon }> = {
  contact: { base: '/contacts', icon: Users },
  company: { base: '/companies', icon: Building2 },
  deal: { base: '/deals', icon: Handshake },
  task: { base: '/tasks', icon: SquareCheckBig },
  note: { base: '/notes', icon: StickyNote },
};

export function searchResultIcon(entityType: string): LucideIcon {
  return Object.prototype.hasOwnProperty.call(SEARCH_TARGETS, entityType) ? SEARCH_TARGETS[entityType].icon : Users;
}

// Contacts, companies and deals have detail screens; tasks and notes only
// list screens, so their hits open the list; anything else opens the dashboard.
export function searchResultAddress(entityType: string, entityId: string): string {
  switch (entityType) {
    case 'contact':
    case 'company':
    case 'deal':
      return `${SEARCH_TARGETS[entityType].base}/${encodeURIComponent(entityId)}`;
    case 'task':
    case 'note':
      return SEARCH_TARGETS[entityType].base;
    default:
      return '/';
  }
}

export function capitalise(text: string): string {
  return text.length === 0 ? text : text.charAt(0).toUpperCase() + text.slice(1);
}
