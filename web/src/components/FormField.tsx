import type { HTMLInputTypeAttribute } from 'react';
import { Input, Label, Textarea } from './ui/Input';
import { inputText } from '../lib/form';

interface TextFieldProps {
  id: string;
  label: string;
  value: unknown;
  onChange: (text: string) => void;
  type?: HTMLInputTypeAttribute;
  placeholder?: string;
  autoComplete?: string;
  required?: boolean;
}

export function TextField({ id, label, value, onChange, type = 'text', placeholder, autoComplete, required }: TextFieldProps) {
  return (
    <div>
      <Label htmlFor={id}>{label}</Label>
      <Input
        id={id}
        type={type}
        value={inputText(value)}
        placeholder={placeholder}
        autoComplete={autoComplete}
        required={required}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}

interface TextAreaFieldProps {
  id: string;
  label: string;
  value: unknown;
  onChange: (text: string) => void;
  rows?: number;
}

export function TextAreaField({ id, label, value, onChange, rows = 3 }: TextAreaFieldProps) {
  return (
    <div>
      <Label htmlFor={id}>{label}</Label>
      <Textarea id={id} rows={rows} value={inputText(value)} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}
