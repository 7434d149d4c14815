import { createContext } from 'react';

// Whether the controls inside a row are in the Tab order. A table is one Tab
// stop: its current row and that row's own controls; the other rows are
// reached with the arrow keys. Outside a table every control is in the order.
export const RowTabStop = createContext(true);
