"use client";

import { useI18n } from "@/i18n/useI18n";

/** A search box with a clear button; Escape empties it first. */
export function SearchField({
  value,
  onChange,
  label,
  placeholder,
  testId = "search-field",
}: {
  value: string;
  onChange: (v: string) => void;
  label: string;
  placeholder?: string;
  testId?: string;
}) {
  const { t } = useI18n();
  return (
    <span className="zk-search-field">
      <input
        type="search"
        aria-label={label}
        placeholder={placeholder ?? label}
        value={value}
        data-testid={testId}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape" && value !== "") {
            e.preventDefault();
            e.stopPropagation();
            onChange("");
          }
        }}
      />
      {value !== "" ? (
        <button type="button" className="zk-search-clear" aria-label={t("ui_search_clear")} title={t("ui_search_clear")} onClick={() => onChange("")}>
          ×
        </button>
      ) : null}
    </span>
  );
}
