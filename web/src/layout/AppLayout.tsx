import { useEffect, useState } from 'react';
import { Outlet } from 'react-router';
import { Sidebar } from './Sidebar';
import { Header } from './Header';
import { SearchDialog } from './SearchDialog';
import { ScrollBoxContext } from '../lib/rowWindow';
import { ShownPath } from '../lib/listPlace';

// Ctrl+K or Command+K; with Shift the key value is "K" and nothing happens.
export function isSearchShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return e.key === 'k' && (e.ctrlKey || e.metaKey);
}

export function AppLayout() {
  const [searchOpen, setSearchOpen] = useState(false);
  const [scrollBox, setScrollBox] = useState<HTMLElement | null>(null);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (isSearchShortcut(e)) {
        e.preventDefault();
        setSearchOpen(true);
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  return (
    <div className="flex h-screen overflow-hidden">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <Header onSearchOpen={() => setSearchOpen(true)} />
        <main ref={setScrollBox} data-scroll-box="" className="flex-1 overflow-y-auto p-6">
          <ScrollBoxContext.Provider value={scrollBox}>
            <Outlet />
          </ScrollBoxContext.Provider>
        </main>
      </div>
      <SearchDialog open={searchOpen} onOpenChange={setSearchOpen} />
      <ShownPath />
    </div>
  );
}
