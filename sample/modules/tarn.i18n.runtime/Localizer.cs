using System;
using System.Collections.Generic;

namespace Tarn.I18n
{
    // Localised texts from "key=value" tables, one table per language. A missing key falls back
    // to the default language and then to the key itself, so a gap shows up in the UI instead
    // of failing.
    public sealed class Localizer
    {
        private readonly Dictionary<string, Dictionary<string, string>> tables =
            new Dictionary<string, Dictionary<string, string>>(StringComparer.Ordinal);

        public Localizer()
        {
            Tarn.Config.FrameworkSettings.RequireConfigured("tarn.i18n.runtime");
            Language = Tarn.Config.FrameworkSettings.DefaultLanguage;
        }

        public string Language { get; set; }

        // Lines are "key=value"; empty lines and lines starting with '#' are skipped.
        public void AddTable(string language, string text)
        {
            Dictionary<string, string> table;
            if (!tables.TryGetValue(language, out table))
            {
                table = new Dictionary<string, string>(StringComparer.Ordinal);
                tables[language] = table;
            }
            string[] lines = text.Split('\n');
            for (int i = 0; i < lines.Length; i++)
            {
                string line = lines[i].TrimEnd('\r');
                if (line.Length == 0 || line[0] == '#') continue;
                int eq = line.IndexOf('=');
                if (eq <= 0) throw new FormatException("language table " + language + ", line " + (i + 1) + ": expected key=value");
                table[line.Substring(0, eq)] = line.Substring(eq + 1);
            }
        }

        public string Get(string key)
        {
            string value;
            if (Lookup(Language, key, out value)) return value;
            if (Lookup(Tarn.Config.FrameworkSettings.DefaultLanguage, key, out value)) return value;
            return key;
        }

        public string Format(string key, params object[] args)
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, Get(key), args);
        }

        private bool Lookup(string language, string key, out string value)
        {
            Dictionary<string, string> table;
            value = null;
            return tables.TryGetValue(language, out table) && table.TryGetValue(key, out value);
        }
    }
}
