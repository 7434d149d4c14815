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
      {/* A screen change is drawn in the task of the click that asked for it. As a transition it
          was drawn in slices between frames, each slice waiting for a frame to be painted, and
          came up to twice as late; a screen here is never too big to draw at once. */}
      <BrowserRouter useTransitions={false}>
        <App />
      </BrowserRouter>
    </Tooltip.Provider>
  </QueryClientProvider>,
);
