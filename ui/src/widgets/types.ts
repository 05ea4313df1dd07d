import type { IconName } from '../lib/icons';

export interface SegmentOption<V> {
  value: V;
  label: string;
  disabled?: boolean;
}

export interface SelectOption<V> {
  value: V;
  label: string;
  hint?: string;
  disabled?: boolean;
}

export type MenuItem =
  | { separator: true }
  | {
      separator?: false;
      label: string;
      icon?: IconName;
      hint?: string;
      disabled?: boolean;
      danger?: boolean;
      action: () => void;
    };
