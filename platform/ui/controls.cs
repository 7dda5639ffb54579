// The controls: buttons, toggles, sliders, scrollbars, scroll views, input fields, dropdowns.
using System;
using System.Collections.Generic;
using Umbel.Events;

namespace Umbel.Widgets
{
    public class Button : Selectable
    {
        [Serializable]
        public class ClickedEvent : PersistentEvent
        {
        }

        public ClickedEvent onClick = new ClickedEvent();
    }

    public class Toggle : Selectable
    {
        [Serializable]
        public class ChangedEvent : PersistentEvent<bool>
        {
        }

        public bool isOn;
        public ToggleGroup group;
        public ChangedEvent onValueChanged = new ChangedEvent();
    }

    public class ToggleGroup : Umbel.Widgets.Events.WidgetBehaviour
    {
        public bool allowSwitchOff;
    }

    public class Slider : Selectable
    {
        public enum Direction
        {
            LeftToRight = 0,
            RightToLeft = 1,
            BottomToTop = 2,
            TopToBottom = 3,
        }

        [Serializable]
        public class ChangedEvent : PersistentEvent<float>
        {
        }

        public Direction direction;
        public float minValue;
        public float maxValue = 1f;
        public float value;
        public bool wholeNumbers;
        public ChangedEvent onValueChanged = new ChangedEvent();
    }

    public class Scrollbar : Selectable
    {
        public enum Direction
        {
            LeftToRight = 0,
            RightToLeft = 1,
            BottomToTop = 2,
            TopToBottom = 3,
        }

        [Serializable]
        public class ChangedEvent : PersistentEvent<float>
        {
        }

        public Direction direction;
        public float value;
        public float size = 0.2f;
        public ChangedEvent onValueChanged = new ChangedEvent();
    }

    public class ScrollView : Umbel.Widgets.Events.WidgetBehaviour
    {
        public enum MovementType
        {
            Unrestricted = 0,
            Elastic = 1,
            Clamped = 2,
        }

        [Serializable]
        public class ChangedEvent : PersistentEvent<Vector2>
        {
        }

        public RectTransform content;
        public RectTransform viewport;
        public bool horizontal = true;
        public bool vertical = true;
        public MovementType movementType = MovementType.Elastic;
        public Scrollbar horizontalScrollbar;
        public Scrollbar verticalScrollbar;
        public Vector2 normalizedPosition;
        public ChangedEvent onValueChanged = new ChangedEvent();
    }

    public class TextField : Selectable
    {
        public enum ContentType
        {
            Standard = 0,
            Autocorrected = 1,
            IntegerNumber = 2,
            DecimalNumber = 3,
            Alphanumeric = 4,
            Name = 5,
            EmailAddress = 6,
            Password = 7,
            Pin = 8,
            Custom = 9,
        }

        public enum LineType
        {
            SingleLine = 0,
            MultiLineSubmit = 1,
            MultiLineNewline = 2,
        }

        [Serializable]
        public class SubmitEvent : PersistentEvent<string>
        {
        }

        [Serializable]
        public class ChangedEvent : PersistentEvent<string>
        {
        }

        public string text = "";
        public int characterLimit;
        public ContentType contentType;
        public LineType lineType;
        public Text textComponent;
        public Graphic placeholder;
        public SubmitEvent onEndEdit = new SubmitEvent();
        public ChangedEvent onValueChanged = new ChangedEvent();
    }

    public class Dropdown : Selectable
    {
        [Serializable]
        public class OptionData
        {
            public OptionData() { }
            public OptionData(string text) { this.text = text; }

            public string text = "";
            public Sprite image;
        }

        [Serializable]
        public class ChangedEvent : PersistentEvent<int>
        {
        }

        public List<OptionData> options = new List<OptionData>();
        public int value;
        public Text captionText;
        public ChangedEvent onValueChanged = new ChangedEvent();
    }
}
