// The event system: input modules turn input into events, raycasters find what is under a
// pointer, and events reach the components that handle them.
using System;
using System.Collections.Generic;
using Umbel.Events;

namespace Umbel.Widgets.Events
{
    // The base of every UI component.
    public abstract class WidgetBehaviour : ScriptBehaviour
    {
        public virtual bool IsActive() { return enabled; }
    }

    public enum MoveDirection
    {
        Left = 0,
        Up = 1,
        Right = 2,
        Down = 3,
        None = 4,
    }

    public class EventData
    {
        public EventData(EventSystem eventSystem) { this.eventSystem = eventSystem; }

        public readonly EventSystem eventSystem;
        public bool used { get; private set; }

        public void Use() { used = true; }
    }

    public class AxisEventData : EventData
    {
        public AxisEventData(EventSystem eventSystem) : base(eventSystem) { }

        public Vector2 moveVector;
        public MoveDirection moveDir = MoveDirection.None;
    }

    [Serializable]
    public struct RaycastResult
    {
        public Entity entity;
        public RaycasterBase module;
        public float distance;
        public int index;
        public int depth;
        public int sortingOrder;
        public Vector3 worldPosition;
        public Vector3 worldNormal;
        public Vector2 screenPosition;
    }

    public class PointerEventData : EventData
    {
        public enum InputButton
        {
            Left = 0,
            Right = 1,
            Middle = 2,
        }

        public PointerEventData(EventSystem eventSystem) : base(eventSystem) { }

        public int pointerId;
        public Vector2 position;
        public Vector2 delta;
        public Vector2 pressPosition;
        public InputButton button;
        public int clickCount;
        public bool dragging;
        public Entity pointerPress;
        public Entity pointerDrag;
        public RaycastResult pointerCurrentRaycast;
    }

    public class EventSystem : WidgetBehaviour
    {
        public static EventSystem current { get; set; }

        public Entity currentSelectedEntity { get; private set; }
        public int pixelDragThreshold = 10;

        public void SetSelectedEntity(Entity selected) { currentSelectedEntity = selected; }

        public void RaycastAll(PointerEventData eventData, List<RaycastResult> raycastResults)
        {
            raycastResults.Clear();
        }

        public bool IsPointerOverEntity() { return false; }
    }

    public abstract class InputModuleBase : WidgetBehaviour
    {
        public abstract void Process();
    }

    public class StandaloneInputModule : InputModuleBase
    {
        public string horizontalAxis = "Horizontal";
        public string verticalAxis = "Vertical";
        public string submitButton = "Submit";
        public string cancelButton = "Cancel";

        public override void Process() { }
    }

    public abstract class RaycasterBase : WidgetBehaviour
    {
        public virtual void Raycast(PointerEventData eventData, List<RaycastResult> resultAppendList) { }
    }

    public class PhysicsRaycaster : RaycasterBase
    {
        public LayerMask eventMask;
    }

    // Marks a component as a receiver of UI events.
    public interface IEventHandler
    {
    }

    public interface IPointerClickHandler : IEventHandler
    {
        void OnPointerClick(PointerEventData eventData);
    }

    public interface IPointerDownHandler : IEventHandler
    {
        void OnPointerDown(PointerEventData eventData);
    }

    public interface IPointerUpHandler : IEventHandler
    {
        void OnPointerUp(PointerEventData eventData);
    }

    public interface IPointerEnterHandler : IEventHandler
    {
        void OnPointerEnter(PointerEventData eventData);
    }

    public interface IPointerExitHandler : IEventHandler
    {
        void OnPointerExit(PointerEventData eventData);
    }

    public interface IBeginDragHandler : IEventHandler
    {
        void OnBeginDrag(PointerEventData eventData);
    }

    public interface IDragHandler : IEventHandler
    {
        void OnDrag(PointerEventData eventData);
    }

    public interface IEndDragHandler : IEventHandler
    {
        void OnEndDrag(PointerEventData eventData);
    }

    public enum EventTriggerType
    {
        PointerEnter = 0,
        PointerExit = 1,
        PointerDown = 2,
        PointerUp = 3,
        PointerClick = 4,
        Drag = 5,
        BeginDrag = 13,
        EndDrag = 14,
    }

    // Forwards the events that reach its object to listeners set in the scene.
    public class EventTrigger : WidgetBehaviour, IPointerClickHandler, IPointerDownHandler, IPointerUpHandler
    {
        [Serializable]
        public class TriggerEvent : PersistentEvent<EventData>
        {
        }

        [Serializable]
        public class Entry
        {
            public EventTriggerType eventID = EventTriggerType.PointerClick;
            public TriggerEvent callback = new TriggerEvent();
        }

        public List<Entry> triggers = new List<Entry>();

        public void OnPointerClick(PointerEventData eventData) { Fire(EventTriggerType.PointerClick, eventData); }
        public void OnPointerDown(PointerEventData eventData) { Fire(EventTriggerType.PointerDown, eventData); }
        public void OnPointerUp(PointerEventData eventData) { Fire(EventTriggerType.PointerUp, eventData); }

        private void Fire(EventTriggerType id, EventData eventData)
        {
            foreach (var entry in triggers)
            {
                if (entry.eventID == id) entry.callback.Invoke(eventData);
            }
        }
    }

    public static class EventExecution
    {
        public delegate void EventFunction<T1>(T1 handler, EventData eventData);

        // Runs the function on every handler of kind T on the target; true when there was one.
        public static bool Execute<T>(Entity target, EventData eventData, EventFunction<T> functor)
            where T : IEventHandler
        {
            if (target == null || functor == null) return false;
            var handlers = target.GetComponents<T>();
            foreach (var h in handlers) functor(h, eventData);
            return handlers.Length > 0;
        }

        // The nearest object, from root up its parents, that has a handler of kind T.
        public static Entity GetEventHandler<T>(Entity root) where T : IEventHandler
        {
            for (var t = root != null ? root.transform : null; t != null; t = t.parent)
            {
                if (t.gameEntity.GetComponents<T>().Length > 0) return t.gameEntity;
            }
            return null;
        }
    }
}
