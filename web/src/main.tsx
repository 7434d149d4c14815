import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { Tooltip } from 'radix-ui';
import { BrowserRouter } from 'react-router';
import { App } from './App';
import { createQueryClient, listenForWindowFocus } from './lib/queryClient';
import './index.css';

listenForWindowFocus();
const queryClient = createQueryClient();

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <Tooltip.Provider delayDuration={0}>
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </Tooltip.Provider>
  </QueryClientProvider>,
);
