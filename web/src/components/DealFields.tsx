import { useEffect, useRef, useState } from 'react';
import { Input, Label } from './ui/Input';
import { Select } from './ui/Select';
import { TextField } from './FormField';
import { DEAL_STAGES } from '../lib/vocab';
import { inputText, optionalNumber, optionalText, type FieldSetter } from '../lib/form';
import type { DealInput } from '../lib/api/deals';

interface Props {
  idPrefix: string;
  form: DealInput;
  set: FieldSetter<DealInput>;
  required: boolean;
}

// Name, stage, amount and close date: the fields both deal dialogs show.
export function DealCoreFields({ idPrefix, form, set, required }: Props) {
  return (
    <>
      <TextField id={`${idPrefix}-name`} label={required ? 'Name *' : 'Name'} value={form.name} onChange={(v) => set('name', v)} />
      <div>
        <Label htmlFor={`${idPrefix}-stage`}>Stage</Label>
        <Select
          id={`${idPrefix}-stage`}
          value={inputText(form.stage)}
          onValueChange={(v) => set('stage', v)}
          options={DEAL_STAGES.map((s) => ({ value: s.value, label: s.label }))}
        />
      </div>
      <AmountField id={`${idPrefix}-amount`} value={form.amount} onChange={(v) => set('amount', v)} />
    </>
  );
}

export function CloseDateField({ idPrefix, form, set }: Omit<Props, 'required'>) {
  return (
    <TextField
      id={`${idPrefix}-close-date`}
      label="Close Date"
      type="date"
      value={form.close_date}
      onChange={(v) => set('close_date', optionalText(v))}
    />
  );
}

// The number input keeps its own text: a half-typed number such as "1." has
// no value yet and must not be wiped by the form's null.
function AmountField({ id, value, onChange }: { id: string; value: unknown; onChange: (v: number | null) => void }) {
  const [text, setText] = useState(inputText(value));
  const lastSent = useRef<unknown>(value);
  useEffect(() => {
    if (value !== lastSent.current) {
      lastSent.current = value;
      setText(inputText(value));
    }
  }, [value]);
  return (
    <div>
      <Label htmlFor={id}>Amount</Label>
      <Input
        id={id}
        type="number"
        step="any"
        value={text}
        onChange={(e) => {
          const next = optionalNumber(e.target.value);
          setText(e.target.value);
          lastSent.current = next;
          onChange(next);
        }}
      />
    </div>
  );
}
